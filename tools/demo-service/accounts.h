#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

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
        QString deviceId;
        bool admin = false;
    };

    enum class Session { Missing, Unknown, Expired, Valid };

    Account *find(const QString &email);
    // Returns nullptr when the address is taken.
    Account *create(const QString &email, const QString &password, const QDateTime &dueDate,
                    bool admin = false);
    void setPassword(Account &account, const QString &password);
    bool checkPassword(const Account &account, const QString &password) const;

    QString openSession(const Account &account, int ttlSeconds);
    Session session(const QByteArray &token, Account **account);
    void closeSessionsOf(const Account &account);

    QString issueCode(const QString &email, int ttlSeconds);
    // A code works once; a few wrong tries burn it, so six digits cannot be walked through.
    bool takeCode(const QString &email, const QString &code);

    static QByteArray randomBytes(int count);
    static QString randomHex(int bytes);

private:
    struct SessionEntry
    {
        QString key;
        QDateTime expires;
    };
    struct CodeEntry
    {
        QString code;
        QDateTime expires;
        int wrongTries = 0;
    };

    static QString keyOf(const QString &email) { return email.toLower(); }
    static QByteArray hash(const QString &password, const QByteArray &salt);

    QHash<QString, Account> m_accounts;
    QHash<QByteArray, SessionEntry> m_sessions;
    QHash<QString, CodeEntry> m_codes;
};
