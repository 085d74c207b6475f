#pragma once
#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <vector>

// The session token lives in the OS credential store. Values are cached in memory, so a read
// started after an unawaited write sees that write. Every credential-store wait is bounded: a
// locked keyring must not hang the client. When the store is unavailable the token is kept in
// memory for this run only; it is never written anywhere in the clear.
class TokenStore : public QObject
{
    Q_OBJECT
public:
    static constexpr int kKeychainWaitMs = 3000;
    static TokenStore &instance();

    // done gets the token, or the empty text when none is stored; dropped if context is gone.
    void read(QObject *context, std::function<void(const QString &)> done);
    void write(const QString &token, std::function<void(bool ok)> done = {});
    void remove(std::function<void(bool ok)> done = {});

    bool memoryOnly() const { return m_memoryOnly; }
    // Forget the cache so the next read asks the credential store again (tests).
    void reload();

private:
    TokenStore() = default;
    using Step = std::function<void(std::function<void()> next)>;
    void enqueue(Step step);
    void runNext();
    void fallBackToMemory(const QString &reason);
    void keychainRead(std::function<void()> next);
    void keychainWrite(const QString *token, std::function<void(bool)> done, std::function<void()> next);

    enum class Cache { Unknown, Loading, Loaded };
    Cache m_cache = Cache::Unknown;
    QString m_token;
    bool m_memoryOnly = false;
    struct Reader
    {
        QPointer<QObject> context;
        bool owned; // a reader without context always hears back
        std::function<void(const QString &)> done;
    };
    std::vector<Reader> m_readers;
    std::deque<Step> m_queue;
    bool m_running = false;
};
