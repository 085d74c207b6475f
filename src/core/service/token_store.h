#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Where the session token is kept: the OS credential store; tests put a fake in its place. Each
// operation answers once, or never when the store never answers (a keyring whose unlock prompt
// nobody answers).
class CredentialBackend
{
public:
    enum class Result { Ok, NotFound, Failed };
    using Done = std::function<void(Result, const QString &valueOrError)>;
    virtual ~CredentialBackend() = default;
    // The OS's own store, holding the secret under the service name server and the key user.
    static std::unique_ptr<CredentialBackend> create(const QString &server, const QString &user);
    virtual void read(Done done) = 0;
    virtual void write(const QString &value, Done done) = 0;
    virtual void remove(Done done) = 0;
};

// The session token lives in the OS credential store. The value is cached in memory, so a read
// started after an unawaited write sees that write, and nothing waits for a write or a removal.
// A locked keyring asks its user to unlock it, which takes a person's time: the first read waits
// for that (bounded, without blocking anything but the requests that need the token). The store
// follows the latest write or removal; one that fails is tried again with the next. A removal
// the store has not confirmed is remembered in the preference store, so a token the user logged
// out of is never used again, in this run or the next.
class TokenStore : public QObject
{
    Q_OBJECT
public:
    static constexpr int kReadWaitMs = 60000;
    static TokenStore &instance();

    // done gets the token, or the empty text when none is stored; dropped if context is gone.
    void read(QObject *context, std::function<void(const QString &)> done);
    void write(const QString &token);
    void remove();

    // The last store operation failed: the token is held in memory only.
    bool memoryOnly() const { return m_storeFailed; }
    // Forget the cache so the next read asks the credential store again, as a new run would.
    void reload();
    // Tests replace the store and the read's bound; both return what was there before.
    std::unique_ptr<CredentialBackend> setBackend(std::unique_ptr<CredentialBackend> backend);
    int setReadWaitMs(int ms) { return std::exchange(m_readWaitMs, ms); }
    int readWaitMs() const { return m_readWaitMs; }

private:
    TokenStore();
    void load();
    void readStore();
    void loaded(const QString &token);
    void want(const std::optional<QString> &token);
    void sync();
    void storeFailed(const QString &error);
    static bool removalPending();
    static void setRemovalPending(bool pending);

    std::unique_ptr<CredentialBackend> m_backend;
    enum class Cache { Unknown, Loading, Loaded };
    Cache m_cache = Cache::Unknown;
    quint64 m_load = 0; // which load an answer belongs to
    QString m_token;
    QTimer m_readTimer;
    int m_readWaitMs = kReadWaitMs;
    struct Reader
    {
        QPointer<QObject> context;
        bool owned; // a reader without context always hears back
        std::function<void(const QString &)> done;
    };
    std::vector<Reader> m_readers;

    std::optional<QString> m_wanted; // what the store should hold; nullopt: nothing
    bool m_synced = true;            // the store holds m_wanted, as far as we know
    bool m_syncing = false;          // one store operation at a time
    bool m_readAfterSync = false;
    bool m_storeFailed = false;
};
