/*
 * Hands the parent on to ScreenState and adds nothing else.
 */
#include "login_page_state.h"

LoginPageState::LoginPageState(QObject *parent)
    : ScreenState(parent)
{
}
