#pragma once
#include <QObject>

// The user's session with the service. The service ending it (401/440) is reported here; the
// screens answer by showing the login screen.
class Session : public QObject
{
    Q_OBJECT
public:
    static Session &instance();
    // Forgets the token, then reports the session expired.
    void expire();

signals:
    void expired();

private:
    Session() = default;
};
