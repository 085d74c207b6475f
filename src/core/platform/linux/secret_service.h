#pragma once
#include "service/token_store.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>

class QDBusMessage;

// The desktop's Secret Service (GNOME Keyring, KeePassXC, KWallet's bridge) spoken to directly
// over the session bus, whose connection the process has anyway: libsecret would bring GIO, a
// crypto library and three threads into every run for one token. Items carry the attributes
// QtKeychain gave them, so a token stored by an earlier version is still found. A locked keyring
// is unlocked through the service's own prompt, which waits for its user as long as it is open.
// Secrets travel with the "plain" algorithm: the session bus is private to the user, and whoever
// can listen on it can ask the service for the secret anyway.
class SecretServiceBackend : public CredentialBackend
{
public:
    SecretServiceBackend(QString server, QString user,
                         QString serviceName = QStringLiteral("org.freedesktop.secrets"));
    void read(Done done) override;
    void write(const QString &value, Done done) override;
    void remove(Done done) override;

private:
    using Paths = QList<QDBusObjectPath>;
    using Fail = std::function<void(const QString &)>;
    void call(const QString &path, const QString &interface, const QString &method, const QVariantList &args,
              std::function<void(const QDBusMessage &)> then, Fail fail);
    void search(std::function<void(const Paths &unlocked, const Paths &locked)> then, Fail fail);
    void unlock(const Paths &objects, std::function<void(const Paths &)> then, Fail fail);
    // Shows the service's prompt and waits for it; then(invalid) at once when there is none.
    void prompt(const QDBusObjectPath &prompt, std::function<void(const QVariant &result)> then, Fail fail);
    void withSession(std::function<void(const QDBusObjectPath &session, std::function<void()> close)> then,
                     Fail fail);
    void defaultCollection(std::function<void(const QDBusObjectPath &)> then, Fail fail);
    void deleteAll(Paths items, Done done);

    QString m_server;
    QString m_user;
    QString m_serviceName;
    QDBusConnection m_bus;
    // Parent of the calls and prompts under way: they end with the backend, their answers unheard.
    QObject m_pending;
};
