#include "my_home_page_state.h"

MyHomePageState::MyHomePageState(QObject *parent)
    : ScreenState(parent)
{
}
