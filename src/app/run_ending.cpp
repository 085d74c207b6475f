#include "run_ending.h"

#include "base/log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

RunEnding::RunEnding(QCoreApplication *app, Ending ending, int boundMs)
    : QObject(app), m_app(app), m_ending(std::move(ending)), m_boundMs(boundMs)
{
    app->installEventFilter(this);
}

void RunEnding::begin()
{
    if (std::exchange(m_begun, true))
        return;
    m_ending([this] { finish(); });
    // Every step of the ending is bounded; this bounds the whole, whatever goes wrong.
    QTimer::singleShot(m_boundMs, this, [this] {
        if (m_finished)
            return;
        Log::line(QStringLiteral("The shutdown did not finish in time: ending the run anyway"));
        finish();
    });
}

void RunEnding::finish()
{
    if (std::exchange(m_finished, true))
        return;
    // exit(), not quit(): a quit would first ask every window to close, and ours asks the user.
    QCoreApplication::exit(0);
}

int RunEnding::exec()
{
    const int code = QCoreApplication::exec();
    if (m_finished)
        return code;
    Log::line(QStringLiteral("The event loop ended before the orderly ending: ending now"));
    begin();
    if (!m_finished) // an ending that finished at once has nothing left to wait for
        QCoreApplication::exec();
    return code;
}

bool RunEnding::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_app && event->type() == QEvent::Quit && !m_finished) {
        begin();
        return true; // the loop ends once the ending has finished
    }
    return QObject::eventFilter(watched, event);
}
