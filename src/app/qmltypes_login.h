#pragma once
// Makes the login screen's state known to QML.
#include "login/login_page_state.h"

#include <QtQml/qqmlregistration.h>

struct LoginPageStateForeign
{
    Q_GADGET
    QML_FOREIGN(LoginPageState)
    QML_NAMED_ELEMENT(LoginPageState)
};
