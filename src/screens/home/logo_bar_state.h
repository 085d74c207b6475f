#pragma once
#include <QObject>

// Actions of the home screen's top bar.
class LogoBarState : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Opens the service's website in the default browser.
    Q_INVOKABLE void openWebsite();
    // Asks first; then forgets the session token (nothing else) and shows the login screen in
    // place of the home screen. A running connection is left as it is.
    Q_INVOKABLE void logout();
};
