#pragma once
#include "utils/screen_state.h"

// State of the home screen: the connection controller. Lives as long as the home screen.
class MyHomePageState : public ScreenState
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY changed)
public:
    explicit MyHomePageState(QObject *parent = nullptr);

    bool isConnected() const { return m_isConnected; }

private:
    bool m_isConnected = false;
};
