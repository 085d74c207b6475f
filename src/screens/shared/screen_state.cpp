/*
 * Ties a screen to the window's close event, from registering as a listener to the confirmation
 * before leaving. m_listening records the registration, so both dispose() and the destructor can
 * end it without removing the listener twice.
 */
#include "screen_state.h"
#include "QivCommon.h"

#include <QPointer>

ScreenState::ScreenState(QObject *parent)
    : QObject(parent)
{
}

ScreenState::~ScreenState()
{
    if (m_listening)
        WindowManager::instance().removeListener(this);
}

void ScreenState::initState()
{
    WindowManager::instance().addListener(this);
    m_listening = true;
    _init();
}

void ScreenState::dispose()
{
    if (std::exchange(m_listening, false))
        WindowManager::instance().removeListener(this);
}

void ScreenState::_init()
{
    WindowManager::instance().setPreventClose(true);
    emit changed();
}

void ScreenState::onWindowClose()
{
    if (!WindowManager::instance().isPreventClose())
        return; // the window closes by itself
    // The answer arrives later through the event loop, when this screen may already be destroyed;
    // the guarded pointer then turns the action into a no-op.
    QPointer<ScreenState> self(this);
    QivCommon::confirm(QStringLiteral("确认退出吗？"), [self] {
        if (self)
            self->exitStep();
    });
}
