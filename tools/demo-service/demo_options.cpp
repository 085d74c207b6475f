/*
 * Turns the demo service's command line into a DemoOptions and supplies the defaults that depend
 * on the build or the machine. addTo() declares the options on a parser and readFrom() fetches
 * them back by the same names, so an option added to one needs its counterpart in the other. The
 * command line has to be parsed between the two calls. The other defaults live in the struct
 * itself: addTo() hands them to the parser, which gives them back for options left out.
 */
#include "demo_options.h"

#include <QHostAddress>
#include <QUrl>

#include <QCommandLineParser>
#include <QSysInfo>

#include <unistd.h>

QString DemoOptions::defaultResetPassword()
{
    // The macro has to expand to a plain string literal, because QStringLiteral builds the string
    // at compile time.
    return QStringLiteral(VORLUNE_DEMO_RESET_PASSWORD);
}

// Qt returns an empty identifier where it can determine none. DemoService::resetPassword() refuses
// an empty device, so the seeded account's password then cannot be reset.
QString DemoOptions::defaultDevice()
{
    // What the client sends as its device identifier.
    return QString::fromLatin1(QSysInfo::machineUniqueId());
}

uint DemoOptions::defaultUid()
{
    // The user running the service, who runs the client beside it; its sockets carry this uid.
    return ::geteuid();
}

void DemoOptions::addTo(QCommandLineParser &parser)
{
    const DemoOptions d;
    const auto opt = [&parser](const QString &name, const QString &text, const QString &value,
                               const QString &def) {
        // arg() applies to the suffix alone, so a percent marker in the option's own text stays as
        // written. def is both the default shown in the help and the value the parser reports for
        // an omitted option.
        parser.addOption(QCommandLineOption(name, text + QStringLiteral(" (default: %1)").arg(def),
                                            value, def));
    };
    opt(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1; 0 picks a free one"),
        QStringLiteral("N"), QString::number(d.port));
    opt(QStringLiteral("latest-version"),
        QStringLiteral("Version /app/version announces; a newer one shows the update dialog"),
        QStringLiteral("VERSION"), d.latestVersion);
    opt(QStringLiteral("user"), QStringLiteral("E-mail of the seeded ordinary account"),
        QStringLiteral("EMAIL"), d.userEmail);
    opt(QStringLiteral("user-password"), QStringLiteral("Password of the seeded ordinary account"),
        QStringLiteral("PASSWORD"), d.userPassword);
    opt(QStringLiteral("user-days"),
        QStringLiteral("Days of membership the seeded ordinary account has left; 0 = expired"),
        QStringLiteral("DAYS"), QString::number(d.userDays));
    opt(QStringLiteral("user-device"),
        QStringLiteral("Device identifier the seeded ordinary account may reset its password from"),
        QStringLiteral("ID"), d.userDevice);
    opt(QStringLiteral("user-uid"),
        QStringLiteral("OS user (uid) whose client may reset the seeded ordinary account's password"),
        QStringLiteral("UID"), QString::number(d.userUid));
    opt(QStringLiteral("admin"), QStringLiteral("E-mail of the seeded administrator account"),
        QStringLiteral("EMAIL"), d.adminEmail);
    opt(QStringLiteral("admin-password"),
        QStringLiteral("Password of the seeded administrator account"), QStringLiteral("PASSWORD"),
        d.adminPassword);
    opt(QStringLiteral("reset-password"),
        QStringLiteral("Password a reset assigns; must match the client's build"),
        QStringLiteral("PASSWORD"), d.resetPassword);
    opt(QStringLiteral("code-ttl"), QStringLiteral("Seconds a sign-up code stays valid"),
        QStringLiteral("SECONDS"), QString::number(d.codeTtlSeconds));
    opt(QStringLiteral("code-interval"), QStringLiteral("Seconds before the same address gets another code"),
        QStringLiteral("SECONDS"), QString::number(d.codeIntervalSeconds));
    opt(QStringLiteral("token-ttl"), QStringLiteral("Seconds a session token stays valid"),
        QStringLiteral("SECONDS"), QString::number(d.tokenTtlSeconds));
    opt(QStringLiteral("request-timeout"),
        QStringLiteral("Seconds a connection has to send a whole request, or to start the next; then it is closed"),
        QStringLiteral("SECONDS"), QString::number(d.requestTimeoutSeconds));
    opt(QStringLiteral("extra-lines"), QStringLiteral("Lines to serve beyond the nine seeded ones"),
        QStringLiteral("N"), QString::number(d.extraLines));
    opt(QStringLiteral("socks-port"),
        QStringLiteral("SOCKS port of the core configurations handed out"), QStringLiteral("N"),
        QString::number(d.socksPort));
    opt(QStringLiteral("line-server"),
        QStringLiteral("SOCKS server (IP:PORT or [IPv6]:PORT) the lines' proxy outbound goes to; empty: direct"),
        QStringLiteral("ADDRESS"), QString());
}

bool DemoOptions::readFrom(const QCommandLineParser &parser, QString *error)
{
    // Leaves *out alone on failure. toLongLong() clears ok for empty text and for trailing
    // characters, as in 60s, so these are refused along with values out of range.
    const auto number = [&](const QString &name, qint64 min, qint64 max, qint64 *out) {
        bool ok = false;
        const qint64 v = parser.value(name).toLongLong(&ok);
        if (!ok || v < min || v > max) {
            *error = QStringLiteral("--%1 wants a whole number from %2 to %3")
                         .arg(name).arg(min).arg(max);
            return false;
        }
        *out = v;
        return true;
    };
    const auto text = [&](const QString &name, QString *out) {
        *out = parser.value(name);
        if (out->isEmpty()) {
            *error = QStringLiteral("--%1 must not be empty").arg(name);
            return false;
        }
        return true;
    };

    qint64 port = 0, socks = 0, codeTtl = 0, codeInterval = 0, tokenTtl = 0, days = 0, extra = 0,
           uid = 0, requestTimeout = 0;
    // Counts a year as 366 days, which makes 316224000 seconds and still fits the int members set
    // below.
    constexpr qint64 tenYears = 10LL * 366 * 24 * 60 * 60;
    // The chain stops at the first bad option, whose message is the one reported. Numbers wait in
    // locals until the end, while text options write to their members at once, so after a false
    // return the object may be partly filled. The request timeout may reach 86400 seconds, which
    // the service turns into 86400000 milliseconds, still within an int.
    if (!number(QStringLiteral("port"), 0, 65535, &port)
        || !number(QStringLiteral("socks-port"), 1, 65535, &socks)
        || !number(QStringLiteral("code-ttl"), 0, tenYears, &codeTtl)
        || !number(QStringLiteral("code-interval"), 0, 24 * 60 * 60, &codeInterval)
        || !number(QStringLiteral("token-ttl"), 0, tenYears, &tokenTtl)
        || !number(QStringLiteral("request-timeout"), 1, 24 * 60 * 60, &requestTimeout)
        || !number(QStringLiteral("user-days"), 0, 3660, &days)
        || !number(QStringLiteral("extra-lines"), 0, 100000, &extra)
        || !number(QStringLiteral("user-uid"), 0, 4294967294LL, &uid)
        || !text(QStringLiteral("latest-version"), &latestVersion)
        || !text(QStringLiteral("user"), &userEmail)
        || !text(QStringLiteral("user-password"), &userPassword)
        || !text(QStringLiteral("admin"), &adminEmail)
        || !text(QStringLiteral("admin-password"), &adminPassword)
        || !text(QStringLiteral("reset-password"), &resetPassword))
        return false;
    // Addresses that differ in case alone count as the same account here.
    if (userEmail.compare(adminEmail, Qt::CaseInsensitive) == 0) {
        *error = QStringLiteral("--user and --admin must be different accounts");
        return false;
    }
    userDevice = parser.value(QStringLiteral("user-device")); // empty: no device may reset it
    if (const QString server = parser.value(QStringLiteral("line-server")); !server.isEmpty()) {
        const QUrl url(QStringLiteral("socks://") + server);
        QHostAddress address;
        if (!url.isValid() || url.port() < 1 || !address.setAddress(url.host())
            || url.authority() != server.toLower()) {
            *error = QStringLiteral("--line-server wants an IP address and a port, as in 192.0.2.1:1080");
            return false;
        }
        // An IPv6 address is stored without its brackets, which host() has already removed.
        lineServerHost = address.toString();
        lineServerPort = quint16(url.port());
    }
    // The local port hides the member, so this-> is needed. The range checks above keep the
    // narrowing casts lossless: the uid limit 4294967294, for one, fits a 32-bit uint.
    this->port = quint16(port);
    socksPort = quint16(socks);
    codeTtlSeconds = int(codeTtl);
    codeIntervalSeconds = int(codeInterval);
    tokenTtlSeconds = int(tokenTtl);
    requestTimeoutSeconds = int(requestTimeout);
    userDays = int(days);
    userUid = uint(uid);
    extraLines = int(extra);
    return true;
}
