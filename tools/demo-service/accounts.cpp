/*
 * Keeps accounts, sessions, sign-up codes and login-failure counts in hash tables that last as
 * long as the object. Emails are looked up in lower case, so the same address in another case is
 * the same account. A caller finds an account, checks its password, opens a session and later
 * turns the token back into the account. One counter numbers both sessions and failures, which
 * gives an exact order of age where clock times could tie. Expired entries are refused when used,
 * but many leave the tables only through purgeExpired(). There is no locking, so calls must not
 * overlap.
 */
#include "accounts.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>

namespace {
constexpr int kHashIterations = 20000;
constexpr int kHashLength = 32;
constexpr int kMaxWrongCodeTries = 5;

bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    // Constant time, so timing does not tell how much of a guess was right.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}
} // namespace

QByteArray Accounts::randomBytes(int count)
{
    // Filled in words of 4 bytes and then cut: for 6 bytes, two words give 8 and the last 2 are
    // dropped.
    QByteArray raw;
    raw.reserve(count);
    while (raw.size() < count) {
        const quint32 word = QRandomGenerator::system()->generate();
        raw.append(reinterpret_cast<const char *>(&word), sizeof word);
    }
    raw.truncate(count);
    return raw;
}

QString Accounts::randomHex(int bytes)
{
    return QString::fromLatin1(randomBytes(bytes).toHex());
}

QByteArray Accounts::hash(const QString &password, const QByteArray &salt)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              kHashIterations, kHashLength);
}

// The pointer leads into the hash table. A later create() can move the entries, so don't keep it
// across one.
Accounts::Account *Accounts::find(const QString &email)
{
    const auto it = m_accounts.find(keyOf(email));
    return it == m_accounts.end() ? nullptr : &*it;
}

Accounts::Account *Accounts::create(const QString &email, const QString &password,
                                    const QDateTime &dueDate, bool admin)
{
    if (find(email))
        return nullptr;
    Account a;
    a.email = email;
    a.createTime = QDateTime::currentDateTime();
    a.dueDate = dueDate;
    a.admin = admin;
    setPassword(a, password);
    return &*m_accounts.insert(keyOf(email), a);
}

// The new salt makes the old hash useless, but open sessions stay valid until closeSessionsOf() is
// called.
void Accounts::setPassword(Account &account, const QString &password)
{
    account.salt = randomBytes(16);
    account.passwordHash = hash(password, account.salt);
}

bool Accounts::checkPassword(const Account &account, const QString &password) const
{
    return sameBytes(hash(password, account.salt), account.passwordHash);
}

QString Accounts::openSession(const Account &account, int ttlSeconds)
{
    const QString key = keyOf(account.email);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QByteArray> own;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it)
        if (it->key == key)
            own.append(it.key());
    // With 20 sessions open, the oldest goes and the new one makes 20 again. Expired sessions that
    // have not been purged count too.
    if (own.size() >= kMaxSessions) {
        // Compared by serial, not by expiry, because lifetimes can differ from call to call.
        const auto oldest = std::min_element(own.cbegin(), own.cend(), [this](const QByteArray &a, const QByteArray &b) {
            return m_sessions.value(a).serial < m_sessions.value(b).serial;
        });
        m_sessions.remove(*oldest);
    }
    const QString token = randomHex(32);
    m_sessions.insert(token.toLatin1(), SessionEntry{key, now.addSecs(ttlSeconds), ++m_serial});
    return token;
}

// The account pointer is set only for Valid; an expired session leaves it null as well.
Accounts::Session Accounts::session(const QByteArray &token, Account **account)
{
    *account = nullptr;
    if (token.isEmpty())
        return Session::Missing;
    const auto it = m_sessions.constFind(token);
    if (it == m_sessions.constEnd())
        return Session::Unknown;
    const auto acc = m_accounts.find(it->key);
    if (acc == m_accounts.end())
        return Session::Unknown;
    if (QDateTime::currentDateTimeUtc() >= it->expires)
        return Session::Expired;
    *account = &*acc;
    return Session::Valid;
}

void Accounts::closeSessionsOf(const Account &account)
{
    const QString key = keyOf(account.email);
    m_sessions.removeIf([&key](const auto &entry) { return entry.value().key == key; });
}

std::optional<QString> Accounts::issueCode(const QString &email, int ttlSeconds, int intervalSeconds)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto it = m_codes.constFind(keyOf(email));
    // With an interval of 60, a code issued 59 seconds ago blocks a new one and one issued 60
    // seconds ago does not.
    if (it != m_codes.constEnd() && it->issued.secsTo(now) < intervalSeconds)
        return std::nullopt;
    // Only an address without a waiting code can grow the table, so only then does the limit
    // apply. Expired codes are cleared before the request is refused.
    if (it == m_codes.constEnd() && m_codes.size() >= kMaxPendingCodes) {
        purgeExpired();
        if (m_codes.size() >= kMaxPendingCodes)
            return std::nullopt;
    }
    // Padded to six digits, so 42 becomes 000042.
    const QString code =
        QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
    m_codes.insert(keyOf(email), CodeEntry{code, now.addSecs(ttlSeconds), 0, now});
    return code;
}

bool Accounts::takeCode(const QString &email, const QString &code)
{
    const auto it = m_codes.find(keyOf(email));
    if (it == m_codes.end())
        return false;
    if (QDateTime::currentDateTimeUtc() >= it->expires) {
        m_codes.erase(it);
        return false;
    }
    if (!sameBytes(code.toUtf8(), it->code.toUtf8())) {
        // The fifth wrong try removes the code, after which even the right one fails.
        if (++it->wrongTries >= kMaxWrongCodeTries)
            m_codes.erase(it);
        return false;
    }
    m_codes.erase(it);
    return true;
}

QByteArray Accounts::failureKey(const QString &from, const QString &email)
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    digest.addData(from.toUtf8());
    // The separator keeps the pair "ab" and "c" apart from "a" and "bc", which would otherwise
    // give the same digest.
    digest.addData("\n");
    digest.addData(keyOf(email).toUtf8());
    return digest.result();
}

// m_failures and m_failureOrder must hold the same entries. The order goes first, because the
// serial is read from the entry about to be erased.
void Accounts::dropFailure(QHash<QByteArray, Failures>::iterator it)
{
    m_failureOrder.erase(it->serial);
    m_failures.erase(it);
}

bool Accounts::loginHeldBack(const QString &from, const QString &email) const
{
    const auto it = m_failures.constFind(failureKey(from, email));
    return it != m_failures.constEnd() && it->retryAfter.isValid()
           && QDateTime::currentDateTimeUtc() < it->retryAfter;
}

void Accounts::loginFailed(const QString &from, const QString &email)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QByteArray key = failureKey(from, email);
    auto it = m_failures.find(key);
    if (it == m_failures.end()) {
        // The first entry in the order has gone longest without a new failure. It is dropped
        // before the insert, so the table stays within its limit.
        if (m_failures.size() >= kMaxFailureEntries)
            dropFailure(m_failures.find(m_failureOrder.begin()->second));
        it = m_failures.insert(key, Failures{});
    } else {
        // The old place has to be removed while the entry still holds its serial, which the reset
        // below would set to 0.
        m_failureOrder.erase(it->serial);
        // The window runs from the latest failure, not the first, so failures less than 15 minutes
        // apart keep adding up.
        if (it->last.secsTo(now) >= kLoginWindowSecs)
            *it = Failures{};
    }
    it->last = now;
    it->serial = ++m_serial;
    m_failureOrder.emplace(it->serial, key);
    if (++it->count >= kFreeLoginFailures) {
        // The fifth failure gives 0 doublings and 30 seconds, then 60, 120 and 240; the ninth
        // would give 480 and is cut to 300. The limit of 16 keeps the shift within range however
        // high the count climbs.
        const int doublings = std::min(it->count - kFreeLoginFailures, 16);
        it->retryAfter = now.addSecs(std::min(qint64(kFirstLoginDelaySecs) << doublings,
                                              qint64(kMaxLoginDelaySecs)));
    }
}

void Accounts::loginSucceeded(const QString &from, const QString &email)
{
    const auto it = m_failures.find(failureKey(from, email));
    if (it != m_failures.end())
        dropFailure(it);
}

void Accounts::purgeExpired()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_sessions.removeIf([&now](const auto &e) { return now >= e.value().expires; });
    m_codes.removeIf([&now](const auto &e) { return now >= e.value().expires; });
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        // An entry stays while its window or its delay is running, so purging cannot shorten a
        // wait.
        if (it->last.secsTo(now) >= kLoginWindowSecs && (!it->retryAfter.isValid() || now >= it->retryAfter)) {
            m_failureOrder.erase(it->serial);
            it = m_failures.erase(it);
        } else {
            ++it;
        }
    }
}
