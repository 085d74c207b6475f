/*
 * Keeps one text secret in the desktop's keyring through chains of asynchronous D-Bus calls. Each
 * public operation builds a Fail that turns an error text into Result::Failed, then passes
 * continuations down through search, unlock, defaultCollection or withSession. Those send their
 * requests through call, and the steps that may need the user's consent go on through prompt.
 * Watchers and prompt objects are children of m_pending, so destroying the backend drops an
 * unfinished chain before its lambdas can touch this. Reading and deleting find items by the user
 * and server attributes that writing gives them.
 */
#include "secret_service.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTimer>

namespace {
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceIface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kItemIface = QStringLiteral("org.freedesktop.Secret.Item");

// The protocol's "no object" (no prompt, no collection).
bool isNone(const QDBusObjectPath &path)
{
    // The service sends "/" for no object, since D-Bus has no empty object path; the empty path is
    // what argAt returns for a missing argument.
    return path.path().isEmpty() || path.path() == QLatin1String("/");
}

using Attributes = QMap<QString, QString>;

// The protocol's secret: (oayays) session, parameters, value, content type.
struct Secret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// The order of the fields makes the wire signature, so it must stay the same here and in the
// reading operator below.
QDBusArgument &operator<<(QDBusArgument &arg, const Secret &s)
{
    arg.beginStructure();
    arg << s.session << s.parameters << s.value << s.contentType;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, Secret &s)
{
    arg.beginStructure();
    arg >> s.session >> s.parameters >> s.value >> s.contentType;
    arg.endStructure();
    return arg;
}

void registerTypes()
{
    // A static's initialiser runs once per process, however many backends are constructed. The
    // constructor calls this because QtDBus cannot marshal a custom type inside a QVariant until
    // it is registered.
    static const bool once = [] {
        qDBusRegisterMetaType<Secret>();
        qDBusRegisterMetaType<Attributes>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        return true;
    }();
    Q_UNUSED(once);
}

// Takes argument i of a reply as a T. QtDBus leaves containers and structures undecoded in a
// QDBusArgument, which needs qdbus_cast, while simple types arrive ready to use. A reply that is
// too short gives T(), so callers see an empty list or an empty path, and isNone counts the latter
// as no object.
template<typename T>
T argAt(const QDBusMessage &m, int i)
{
    const QList<QVariant> args = m.arguments();
    if (i >= args.size())
        return T();
    const QVariant &v = args.at(i);
    if (v.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<T>(v.value<QDBusArgument>());
    return v.value<T>();
}

// The variant a prompt completes with.
template<typename T>
T fromResult(const QVariant &result)
{
    // Both forms occur: unlock expects a list of paths here, defaultCollection a single path.
    if (result.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<T>(result.value<QDBusArgument>());
    return result.value<T>();
}
}

// Waits for one prompt's Completed signal; QtDBus delivers signals only to slots.
class SecretPrompt : public QObject
{
    Q_OBJECT
public:
    // Emptied by whoever uses it first, the signal or a failed Prompt call, so a prompt is
    // answered at most once.
    std::function<void(bool dismissed, const QVariant &result)> completed;

public slots:
    void onCompleted(bool dismissed, const QDBusVariant &result)
    {
        // The callback is moved out before it runs, so a second Completed signal finds nothing to
        // call.
        if (auto c = std::exchange(completed, {}))
            c(dismissed, result.variant());
        deleteLater();
    }
};

SecretServiceBackend::SecretServiceBackend(QString server, QString user, QString serviceName)
    : m_server(std::move(server))
    , m_user(std::move(user))
    , m_serviceName(std::move(serviceName))
    , m_bus(QDBusConnection::sessionBus())
{
    registerTypes();
}

// Sends one method call and later runs either then with the reply or fail with a text made of
// method, error name and message, such as "Unlock: <error name>: <message>". Neither runs before
// this function returns, and neither runs once the backend is gone.
void SecretServiceBackend::call(const QString &path, const QString &interface, const QString &method,
                                const QVariantList &args, std::function<void(const QDBusMessage &)> then,
                                Fail fail)
{
    // The failure is posted through a zero timer to keep the callbacks asynchronous here too;
    // m_pending as the context cancels it along with the backend.
    if (!m_bus.isConnected()) {
        // (a call on no connection never finishes)
        QTimer::singleShot(0, &m_pending, [fail, error = m_bus.lastError().message()] {
            fail(QStringLiteral("no session bus: ") + error);
        });
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(m_serviceName, path, interface, method);
    message.setArguments(args);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), &m_pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [then, fail, method](QDBusPendingCallWatcher *w) {
                         // The watcher is emitting this signal, so it may only be deleted later;
                         // its reply can still be read below.
                         w->deleteLater();
                         const QDBusMessage reply = w->reply();
                         if (reply.type() == QDBusMessage::ErrorMessage)
                             fail(method + QStringLiteral(": ") + reply.errorName() + QStringLiteral(": ")
                                  + reply.errorMessage());
                         else
                             then(reply);
                     });
}

// Runs then with the prompt's result, or fail when the user dismisses it or it cannot be shown.
// Without a prompt, then runs before this function returns, with an invalid QVariant; callers test
// isValid() to choose between the prompt's result and the one their own call returned.
void SecretServiceBackend::prompt(const QDBusObjectPath &path, std::function<void(const QVariant &)> then,
                                  Fail fail)
{
    if (isNone(path))
        return then(QVariant()); // nothing to ask: the call's own answer stands
    auto *watch = new SecretPrompt;
    watch->setParent(&m_pending);
    watch->completed = [then, fail](bool dismissed, const QVariant &result) {
        if (dismissed)
            fail(QStringLiteral("the keyring's prompt was dismissed"));
        else
            then(result);
    };
    const QString iface = QStringLiteral("org.freedesktop.Secret.Prompt");
    // Connected before Prompt is called, so that a prompt which completes quickly is not missed.
    if (!m_bus.connect(m_serviceName, path.path(), iface, QStringLiteral("Completed"), watch,
                       SLOT(onCompleted(bool, QDBusVariant)))) {
        delete watch;
        fail(QStringLiteral("cannot watch the keyring's prompt"));
        return;
    }
    // The prompt shows itself; an empty window id: the client has no X11 id to lend it on Wayland.
    QPointer<SecretPrompt> guard(watch);
    // A successful reply only means that the prompt was started. Its outcome comes with the
    // Completed signal, so the reply handler is empty.
    call(path.path(), iface, QStringLiteral("Prompt"), {QString()}, [](const QDBusMessage &) {},
         [guard, fail](const QString &error) {
             // If Completed came first, guard is null or completed is empty, and the error is
             // dropped instead of answering a second time.
             if (guard && std::exchange(guard->completed, {})) {
                 guard->deleteLater();
                 fail(error);
             }
         });
}

// Only user and server are asked for: the service returns items that have at least these
// attributes, so the schema and type added by write do not prevent a match. The reply holds the
// unlocked matches first and the locked ones second.
void SecretServiceBackend::search(std::function<void(const Paths &, const Paths &)> then, Fail fail)
{
    const Attributes attributes{{QStringLiteral("user"), m_user}, {QStringLiteral("server"), m_server}};
    call(kServicePath, kServiceIface, QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)},
         [then](const QDBusMessage &reply) { then(argAt<Paths>(reply, 0), argAt<Paths>(reply, 1)); }, fail);
}

// The service answers with the objects it could unlock at once and a prompt path for the rest. An
// answer of ([a], "/") passes on [a]; with a real prompt path, the list the prompt completes with
// is passed on instead. Reaching then does not prove that anything was unlocked, so read and write
// check the list.
void SecretServiceBackend::unlock(const Paths &objects, std::function<void(const Paths &)> then, Fail fail)
{
    call(kServicePath, kServiceIface, QStringLiteral("Unlock"), {QVariant::fromValue(objects)},
         [this, then, fail](const QDBusMessage &reply) {
             prompt(argAt<QDBusObjectPath>(reply, 1), [then, unlocked = argAt<Paths>(reply, 0)](const QVariant &result) {
                 then(result.isValid() ? fromResult<Paths>(result) : unlocked);
             }, fail);
         },
         fail);
}

// Opens a session for passing a secret and gives then its path and a close function. The receiver
// has to call close on success and on failure alike, as read and write do; nothing here closes the
// session by itself.
void SecretServiceBackend::withSession(std::function<void(const QDBusObjectPath &, std::function<void()>)> then,
                                       Fail fail)
{
    // The second argument is wrapped in QDBusVariant because the method takes a variant there; a
    // bare string would give the call another signature. In the reply, argument 1 is the session.
    call(kServicePath, kServiceIface, QStringLiteral("OpenSession"),
         {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))},
         [this, then](const QDBusMessage &reply) {
             const auto session = argAt<QDBusObjectPath>(reply, 1);
             then(session, [this, session] {
                 // No watcher is attached: the operation's result does not depend on how the
                 // closing goes.
                 m_bus.asyncCall(QDBusMessage::createMethodCall(m_serviceName, session.path(),
                                                                QStringLiteral("org.freedesktop.Secret.Session"),
                                                                QStringLiteral("Close")));
             });
         },
         fail);
}

// Searches, unlocks if necessary, then fetches the first item found. NotFound is reported only
// when the search matches neither unlocked nor locked items; a keyring that stays locked is a
// failure, so the caller can tell the two apart.
void SecretServiceBackend::read(Done done)
{
    Fail fail = [done](const QString &e) { done(Result::Failed, e); };
    auto fetch = [this, done, fail](const Paths &items) {
        if (items.isEmpty()) {
            done(Result::Failed, QStringLiteral("the keyring stayed locked"));
            return;
        }
        withSession([this, item = items.first(), done, fail](const QDBusObjectPath &session, auto close) {
            call(item.path(), kItemIface, QStringLiteral("GetSecret"), {QVariant::fromValue(session)},
                 [done, close](const QDBusMessage &reply) {
                     // close uses the backend's bus connection, so it goes before done, whose
                     // receiver may destroy the backend.
                     close();
                     done(Result::Ok, QString::fromUtf8(argAt<Secret>(reply, 0).value));
                 },
                 [fail, close](const QString &e) {
                     close();
                     fail(e);
                 });
        }, fail);
    };
    search([this, done, fail, fetch](const Paths &unlocked, const Paths &locked) {
        // An unlocked match is taken even if locked ones exist too, which spares the user a
        // prompt.
        if (!unlocked.isEmpty())
            fetch(unlocked);
        else if (!locked.isEmpty())
            unlock(locked, fetch, fail);
        else
            done(Result::NotFound, QString());
    }, fail);
}

// Finds the collection behind the alias "default" and creates one under that alias if there is
// none. The path may come from ReadAlias, from the CreateCollection reply, or from the prompt that
// the creation needed.
void SecretServiceBackend::defaultCollection(std::function<void(const QDBusObjectPath &)> then, Fail fail)
{
    call(kServicePath, kServiceIface, QStringLiteral("ReadAlias"), {QStringLiteral("default")},
         [this, then, fail](const QDBusMessage &reply) {
             const auto collection = argAt<QDBusObjectPath>(reply, 0);
             if (!isNone(collection)) {
                 then(collection);
                 return;
             }
             // A user who never had a keyring: the service asks for the new one's password.
             const QVariantMap properties{{QStringLiteral("org.freedesktop.Secret.Collection.Label"),
                                           QStringLiteral("Default keyring")}};
             call(kServicePath, kServiceIface, QStringLiteral("CreateCollection"),
                  {properties, QStringLiteral("default")},
                  [this, then, fail](const QDBusMessage &created) {
                      prompt(argAt<QDBusObjectPath>(created, 1),
                             [then, made = argAt<QDBusObjectPath>(created, 0)](const QVariant &result) {
                                 // As in unlock, a valid prompt result replaces the path in the
                                 // reply, which names no collection while a prompt is still
                                 // needed.
                                 then(result.isValid() ? fromResult<QDBusObjectPath>(result) : made);
                             }, fail);
                  },
                  fail);
         },
         fail);
}

// Runs four steps in order: find the default collection, unlock it, open a session, create the
// item. The collection is passed to unlock without asking whether it is locked, since the service
// simply lists one that is already open. The value is stored as UTF-8, which read decodes.
void SecretServiceBackend::write(const QString &value, Done done)
{
    Fail fail = [done](const QString &e) { done(Result::Failed, e); };
    defaultCollection([this, value, done, fail](const QDBusObjectPath &collection) {
        unlock({collection}, [this, collection, value, done, fail](const Paths &unlocked) {
            if (!unlocked.contains(collection)) {
                fail(QStringLiteral("the keyring stayed locked"));
                return;
            }
            withSession([this, collection, value, done, fail](const QDBusObjectPath &session, auto close) {
                // What QtKeychain stored, so either version finds the other's token.
                const Attributes attributes{{QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")},
                                            {QStringLiteral("user"), m_user},
                                            {QStringLiteral("server"), m_server},
                                            {QStringLiteral("type"), QStringLiteral("plaintext")}};
                const QVariantMap properties{
                    {QStringLiteral("org.freedesktop.Secret.Item.Label"), m_server},
                    {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)}};
                const Secret secret{session, {}, value.toUtf8(), QStringLiteral("text/plain")};
                // The final true asks the service to replace an item with the same attributes, so
                // writing again updates the token instead of adding a second item.
                call(collection.path(), QStringLiteral("org.freedesktop.Secret.Collection"),
                     QStringLiteral("CreateItem"), {properties, QVariant::fromValue(secret), true},
                     [this, done, fail, close](const QDBusMessage &reply) {
                         close();
                         // Creating the item may need a prompt as well, so Ok is reported only
                         // after prompt has finished.
                         prompt(argAt<QDBusObjectPath>(reply, 1), [done](const QVariant &) { done(Result::Ok, QString()); },
                                fail);
                     },
                     [fail, close](const QString &e) {
                         close();
                         fail(e);
                     });
            }, fail);
        }, fail);
    }, fail);
}

// Deletes every match, not just the first as read does. Locked matches are unlocked before
// anything is deleted: with one unlocked and two locked items, deleteAll gets up to three paths,
// and if unlock fails, none is deleted.
void SecretServiceBackend::remove(Done done)
{
    Fail fail = [done](const QString &e) { done(Result::Failed, e); };
    search([this, done, fail](const Paths &unlocked, const Paths &locked) {
        if (unlocked.isEmpty() && locked.isEmpty())
            done(Result::NotFound, QString());
        else if (locked.isEmpty())
            deleteAll(unlocked, done);
        else
            unlock(locked, [this, unlocked, done](const Paths &more) { deleteAll(unlocked + more, done); }, fail);
    }, fail);
}

// Deletes the first item and calls itself with the rest once that deletion is answered. For [a, b]
// it deletes a, then runs with [b], then with an empty list, which reports Ok. The first failure
// ends the chain and leaves the remaining items in place.
void SecretServiceBackend::deleteAll(Paths items, Done done)
{
    if (items.isEmpty()) {
        done(Result::Ok, QString());
        return;
    }
    const QDBusObjectPath item = items.takeFirst();
    Fail fail = [done](const QString &e) { done(Result::Failed, e); };
    call(item.path(), kItemIface, QStringLiteral("Delete"), {},
         [this, items, done, fail](const QDBusMessage &reply) {
             prompt(argAt<QDBusObjectPath>(reply, 0), [this, items, done](const QVariant &) { deleteAll(items, done); },
                    fail);
         },
         fail);
}

#include "secret_service.moc"

// The service name stays at its default. The caller has to keep the backend until done has run,
// because destroying it cancels the operation.
std::unique_ptr<CredentialBackend> CredentialBackend::create(const QString &server, const QString &user)
{
    return std::make_unique<SecretServiceBackend>(server, user);
}
