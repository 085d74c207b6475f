#pragma once
#include "utils/screen_state.h"

// State of the login screen.
class LoginPageState : public ScreenState
{
    Q_OBJECT
public:
    explicit LoginPageState(QObject *parent = nullptr);
};
