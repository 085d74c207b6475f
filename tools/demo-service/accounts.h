#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <map>
#include <optional>

// Accounts, sessions and sign-up codes of the demo service, all in memory.
class Accounts
{
public:
    struct Account
    {
        QString email;
        QByteArray salt;
        QByteArray passwordHash;
        QDateTime createTime;
        QDateTime dueDate;
        QSet<QString> devices; // where the account signed up (or was seeded for)
        std::optional<uint> ownerUid; // the OS user that signed it up: it alone may reset it
        bool admin = false;
    };

    enum class Session { Missing, Unknown, Expired, Valid };

    Account *find(const QString &email);
    // Returns nullptr when the address is taken.
    Account *create(const QString &email, const QString &password, const QDateTime &dueDate,
                    bool admin = false);
    void setPassword(Account &account, const QString &password);
    bool checkPassword(const Account &account, const QString &password) const;

    // The oldest session of the account ends when it would have more than kMaxSessions.
    QString openSession(const Account &account, int ttlSeconds);
    Session session(const QByteArray &token, Account **account);
    void closeSessionsOf(const Account &account);

    // Nothing while the address had a code less than intervalSeconds ago, or when too many
    // codes wait: mail is not sent on anybody's say-so in a loop.
    std::optional<QString> issueCode(const QString &email, int ttlSeconds, int intervalSeconds);
    // A code works once; a few wrong tries burn it, so six digits cannot be walked through.
    bool takeCode(const QString &email, const QString &code);

    // Login failures per network address and account: after kFreeLoginFailures within
    // kLoginWindowSecs, that address waits before it may try that account again, longer after
    // each further failure. Other addresses are not held up, so a guesser cannot lock the
    // owner out. Keys have a fixed size whatever was sent, and the oldest of
    // kMaxFailureEntries makes way, so a flood of made-up names cannot grow the table.
    bool loginHeldBack(const QString &from, const QString &email) const;
    void loginFailed(const QString &from, const QString &email);
    void loginSucceeded(const QString &from, const QString &email);
    qsizetype failureCount() const { return m_failures.size(); }

    // Drops expired sessions, codes and login-failure counts.
    void purgeExpired();
    qsizetype sessionCount() const { return m_sessions.size(); }
    qsizetype codeCount() const { return m_codes.size(); }

    static constexpr int kMaxSessions = 20;
    static constexpr int kMaxPendingCodes = 10000;
    static constexpr int kFreeLoginFailures = 5;
    static constexpr int kLoginWindowSecs = 15 * 60;
    static constexpr int kFirstLoginDelaySecs = 30; // doubles with each failure after that
    static constexpr int kMaxLoginDelaySecs = 5 * 60;
    static constexpr int kMaxFailureEntries = 10000;

    static QByteArray randomBytes(int count);
    static QString randomHex(int bytes);

private:
    struct SessionEntry
    {
        QString key;
        QDateTime expires;
        quint64 serial = 0; // order of opening: many open within one millisecond
    };
    struct CodeEntry
    {
        QString code;
        QDateTime expires;
        int wrongTries = 0;
        QDateTime issued;
    };
    struct Failures
    {
        int count = 0;
        QDateTime last;
        QDateTime retryAfter;
        quint64 serial = 0; // its place in m_failureOrder
    };

    static QString keyOf(const QString &email) { return email.toLower(); }
    static QByteArray hash(const QString &password, const QByteArray &salt);
    static QByteArray failureKey(const QString &from, const QString &email);
    void dropFailure(QHash<QByteArray, Failures>::iterator it);

    QHash<QString, Account> m_accounts;
    QHash<QByteArray, SessionEntry> m_sessions;
    QHash<QString, CodeEntry> m_codes;
    QHash<QByteArray, Failures> m_failures;
    std::map<quint64, QByteArray> m_failureOrder; // oldest first
    quint64 m_serial = 0;
};
