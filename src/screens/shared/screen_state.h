#pragma once
#include "window_manager.h"

#include <QObject>

// A screen state that takes part in the window-close handling: it listens to the window from
// initState() until dispose(), switches prevent-close on, and asks "确认退出吗？" before exitStep().
class ScreenState : public QObject, public WindowListener
{
    Q_OBJECT
public:
    explicit ScreenState(QObject *parent = nullptr);
    ~ScreenState() override;

    Q_INVOKABLE virtual void initState();
    Q_INVOKABLE virtual void dispose();
    void onWindowClose() final;

signals:
    void changed(); // the screen redraws

protected:
    // What "确定" does; the window stays open until it calls WindowManager::destroy().
    virtual void exitStep() { WindowManager::instance().destroy(); }

private:
    void _init();
    bool m_listening = false;
};
