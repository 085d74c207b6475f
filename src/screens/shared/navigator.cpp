#include "navigator.h"
#include "service/session.h"

Navigator &Navigator::instance()
{
    static Navigator navigator;
    return navigator;
}

Navigator::Navigator()
{
    // Every screen goes, not only the top one: a screen left underneath would answer the
    // window's close button too, and a back action would return to it without a login.
    connect(&Session::instance(), &Session::expired, this,
            [this] { replaceAll(QString::fromLatin1(kLoginRoute)); });
}
