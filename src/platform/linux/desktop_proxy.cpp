/*
 * Points the desktop's proxy settings at a SOCKS proxy by running the desktop's own command-line
 * tools, and later undoes it. Enabling has two stages: enableSocks reads the user's http, https
 * and ftp proxies and remembers the non-empty ones in m_blanked, then blankAndEnable writes the
 * new settings and reads them back. clean restores from the same map, so it must be filled before
 * anything is blanked. Commands are Step values, run as a chain that stops at a failure, as a
 * parallel batch or as a chain that carries on, and failureOf judges their results.
 */
#include "desktop_proxy.h"

#include "utils/log.h"
#include "vpn/command.h"

#include <QStandardPaths>

#include <functional>
#include <memory>
#include <optional>

namespace {

const QString kGSettings = QStringLiteral("gsettings");
const QString kProxySchema = QStringLiteral("org.gnome.system.proxy");
const QString kSocksSchema = QStringLiteral("org.gnome.system.proxy.socks");

// In 'manual' mode GNOME sends a request to the proxy of its own scheme when that has a host,
// and to the SOCKS proxy only otherwise; KDE does the same with these keys.
const QStringList kGnomeKinds{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp")};
const QStringList kKdeKeys{QStringLiteral("httpProxy"), QStringLiteral("httpsProxy"), QStringLiteral("ftpProxy")};

// The keys of blanked(). They are kept on disk across runs: do not rename them.
QString hostKey(const QString &kind) { return QStringLiteral("gnome.") + kind + QStringLiteral(".host"); }
QString portKey(const QString &kind) { return QStringLiteral("gnome.") + kind + QStringLiteral(".port"); }
QString kdeKey(const QString &key) { return QStringLiteral("kde.") + key; }

QString gnomeSchema(const QString &kind) { return kProxySchema + QLatin1Char('.') + kind; }

// One command as data, so a whole sequence can be built first and run later. Without a value in
// expected the output is not checked; an empty string there demands that nothing is printed.
struct Step {
    QString program;
    QStringList arguments;
    std::optional<QString> expected; // for a read-back: the value it must print
};

bool isKde()
{
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP") == QLatin1String("KDE");
}

// Plasma 6 ships only kwriteconfig6/kreadconfig6, Plasma 5 only the ...5 ones.
QString kdeTool(const QString &name)
{
    // With neither version installed this still returns the "5" name, and the step then fails
    // under that name.
    const QString six = name + QLatin1Char('6');
    return QStandardPaths::findExecutable(six).isEmpty() ? name + QLatin1Char('5') : six;
}

QStringList kdeArgs(const QString &key)
{
    // Shared by reads and writes so both address the same entry. The key stays last because
    // kdeWrite appends the new value right after it.
    return {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
            QStringLiteral("Proxy Settings"), QStringLiteral("--key"), key};
}

Step kdeWrite(const QString &key, const QString &value)
{
    return {kdeTool(QStringLiteral("kwriteconfig")), kdeArgs(key) << value, {}};
}

Step kdeRead(const QString &key, std::optional<QString> expected = {})
{
    return {kdeTool(QStringLiteral("kreadconfig")), kdeArgs(key), expected};
}

// gsettings takes and prints values as GVariant text: strings quoted, numbers bare.
QString quoted(QString text)
{
    // Backslashes are doubled first; the other way round, the ones added before quotes would be
    // doubled too. it's becomes 'it\'s'.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

std::optional<QString> unquoted(const QString &text)
{
    // Double quotes count as well, since GVariant prints a string that contains a single quote
    // that way. The size test stops a lone quote from serving as both ends. A bare number such as
    // 8080 gives no value, which differs from '' giving an empty one.
    if (text.size() < 2 || (text.front() != QLatin1Char('\'') && text.front() != QLatin1Char('"'))
        || text.back() != text.front())
        return std::nullopt;
    QString value;
    // Walks between the outer quotes and drops each escaping backslash: 'a\'b' becomes a'b. The
    // bound on i + 1 keeps the closing quote from being taken as an escaped character.
    for (qsizetype i = 1; i < text.size() - 1; ++i) {
        if (text.at(i) == QLatin1Char('\\') && i + 1 < text.size() - 1)
            ++i;
        value.append(text.at(i));
    }
    return value;
}

QString commandLine(const Step &step)
{
    return step.program + QLatin1Char(' ') + step.arguments.join(QLatin1Char(' '));
}

// Why the step did not do what it should, or nothing.
QString failureOf(const Step &step, const CommandResult &r)
{
    // The order matters: output means something only once the command has started, ended in time
    // and succeeded.
    if (!r.started)
        return step.program + QStringLiteral(": ") + r.failure;
    if (r.timedOut)
        return commandLine(step) + QLatin1Char(' ') + r.failure;
    if (!r.ok())
        return commandLine(step) + QStringLiteral(" failed");
    // Trimmed because the tools end their output with a line break, which the expected value
    // lacks.
    if (step.expected && r.out.trimmed() != *step.expected)
        return commandLine(step) + QStringLiteral(" gives ") + r.out.trimmed() + QStringLiteral(" instead of ")
            + *step.expected;
    return {};
}

// Runs the steps one after another and stops at the first that fails. What the commands
// said on stderr goes into the reason: it names the cause that a failed read-back only shows.
void runSteps(QObject *context, QList<Step> steps, std::function<void(bool, const QString &)> done,
              QStringList said = {})
{
    if (steps.isEmpty())
        return done(true, {});
    const Step step = steps.takeFirst();
    // The lambda owns copies of the remaining steps and of said, and is mutable so that said can
    // grow. Words from steps that succeeded are kept too: a "set" may exit 0 with a warning, and
    // the "get" that fails later then reports it.
    runCommand(context, step.program, step.arguments, [=](const CommandResult &r) mutable {
        if (!r.err.trimmed().isEmpty())
            said.append(r.err.trimmed());
        QString failure = failureOf(step, r);
        if (failure.isEmpty())
            return runSteps(context, steps, done, said);
        if (!said.isEmpty())
            failure += QStringLiteral(": ") + said.join(QStringLiteral("; "));
        done(false, failure);
    });
}

// Runs the steps all at once; done gets their results in the same order.
void runTogether(QObject *context, const QList<Step> &steps, std::function<void(const QList<CommandResult> &)> done)
{
    // Shared by the callbacks, which outlive this call. The counter is a plain number, so the
    // callbacks must arrive on one thread. The list of steps must not be empty, because done is
    // called only from a callback.
    auto results = std::make_shared<QList<CommandResult>>(steps.size());
    auto pending = std::make_shared<qsizetype>(steps.size());
    for (qsizetype i = 0; i < steps.size(); ++i) {
        runCommand(context, steps[i].program, steps[i].arguments, [results, pending, i, done](const CommandResult &r) {
            (*results)[i] = r;
            if (--*pending == 0)
                done(*results);
        });
    }
}

// Runs the steps one after another whatever each answers, logging what failed. Only a
// time-out ends it early: the next one would hang just the same.
void runEach(QObject *context, QList<Step> steps, std::function<void()> done)
{
    // done runs exactly once, here or after a time-out, so a caller may count this chain as one
    // piece of work.
    if (steps.isEmpty())
        return done();
    const Step step = steps.takeFirst();
    runCommand(context, step.program, step.arguments, [=](const CommandResult &r) {
        const QString failure = failureOf(step, r);
        if (!failure.isEmpty())
            Log::line(QStringLiteral("Proxy clean-up: ") + failure);
        if (r.timedOut)
            return done();
        runEach(context, steps, done);
    });
}

}

void DesktopProxy::enableSocks(const QString &host, quint16 port)
{
    // Decided once and handed on, so the reads, the writes and the read-backs of one enabling
    // agree.
    const bool kde = isKde();
    QList<Step> reads;
    // The order of these reads is the layout the callback relies on: host and port for each kind
    // at 0 to 5, then the KDE keys at 6 to 8.
    for (const QString &kind : kGnomeKinds) {
        reads.append({kGSettings, {QStringLiteral("get"), gnomeSchema(kind), QStringLiteral("host")}, {}});
        reads.append({kGSettings, {QStringLiteral("get"), gnomeSchema(kind), QStringLiteral("port")}, {}});
    }
    if (kde) {
        for (const QString &key : kKdeKeys)
            reads.append(kdeRead(key));
    }
    runTogether(this, reads, [this, reads, kde, host, port](const QList<CommandResult> &results) {
        // All reads are checked before any result is used, so a failure here ends the enabling
        // with nothing written and m_blanked unchanged.
        for (qsizetype i = 0; i < reads.size(); ++i) {
            QString failure = failureOf(reads[i], results[i]);
            if (failure.isEmpty())
                continue;
            if (!results[i].err.trimmed().isEmpty())
                failure += QStringLiteral(": ") + results[i].err.trimmed();
            return reportEnabled(false, failure);
        }
        // A copy, so that an early return below leaves m_blanked as it was. It starts from the
        // present entries to keep what an earlier enabling remembered.
        QVariantMap blanked = m_blanked;
        for (qsizetype k = 0; k < kGnomeKinds.size(); ++k) {
            const QString hostText = results[2 * k].out.trimmed();
            const QString portText = results[2 * k + 1].out.trimmed();
            const std::optional<QString> userHost = unquoted(hostText);
            bool portOk = false;
            const int userPort = portText.toInt(&portOk);
            if (!userHost)
                return reportEnabled(false, commandLine(reads[2 * k]) + QStringLiteral(" gives ") + hostText);
            if (!portOk)
                return reportEnabled(false, commandLine(reads[2 * k + 1]) + QStringLiteral(" gives ") + portText);
            // A blank host may be what an earlier enable left: what that one remembered stays.
            if (!userHost->isEmpty()) {
                // Host and port are stored as a pair, which lets clean test for the host key
                // alone.
                blanked.insert(hostKey(kGnomeKinds[k]), *userHost);
                blanked.insert(portKey(kGnomeKinds[k]), userPort);
            }
        }
        // KDE results follow the six GNOME ones: httpsProxy has k = 1 and is found at 2 * 3 + 1 =
        // 7. Without KDE those results do not exist, hence the test of kde in the condition.
        for (qsizetype k = 0; kde && k < kKdeKeys.size(); ++k) {
            const QString value = results[2 * kGnomeKinds.size() + k].out.trimmed();
            if (!value.isEmpty())
                blanked.insert(kdeKey(kKdeKeys[k]), value);
        }
        if (blanked != m_blanked) {
            // Set and announced before the first write, so a directly connected slot can store the
            // user's values while they are still in force. blankAndEnable also reads this map.
            m_blanked = blanked;
            emit blanking(m_blanked);
        }
        blankAndEnable(host, port, kde);
    });
}

void DesktopProxy::blankAndEnable(const QString &host, quint16 port, bool kde)
{
    const QString quotedHost = quoted(host);
    const QString portText = QString::number(port);
    // Two quote characters, the GVariant text of an empty string. Like quotedHost, it serves both
    // as the argument of "set" and as the exact text "get" must print.
    const QString blank = quoted(QString());
    QList<Step> steps;
    for (const QString &kind : kGnomeKinds) {
        // Tests the remembered map, not the latest reads, so a host blanked by an earlier enabling
        // is blanked and checked again.
        if (m_blanked.contains(hostKey(kind)))
            steps.append({kGSettings, {QStringLiteral("set"), gnomeSchema(kind), QStringLiteral("host"), blank}, {}});
    }
    for (const QString &key : kKdeKeys) {
        if (kde && m_blanked.contains(kdeKey(key)))
            steps.append(kdeWrite(key, QString()));
    }
    steps.append({kGSettings, {QStringLiteral("set"), kProxySchema, QStringLiteral("mode"), QStringLiteral("'manual'")}, {}});
    steps.append({kGSettings, {QStringLiteral("set"), kSocksSchema, QStringLiteral("host"), quotedHost}, {}});
    steps.append({kGSettings, {QStringLiteral("set"), kSocksSchema, QStringLiteral("port"), portText}, {}});
    // KDE writes "<scheme>://<host> <port>".
    const QString kdeSocks = QStringLiteral("socks://") + host + QLatin1Char(' ') + portText;
    if (kde) {
        steps.append(kdeWrite(QStringLiteral("ProxyType"), QStringLiteral("1")));
        steps.append(kdeWrite(QStringLiteral("socksProxy"), kdeSocks));
    }
    // The read-backs come after all writes, so they show the final state. The chain stops at the
    // first mismatch, and writes already made stay until clean undoes them.
    steps.append({kGSettings, {QStringLiteral("get"), kProxySchema, QStringLiteral("mode")}, QStringLiteral("'manual'")});
    steps.append({kGSettings, {QStringLiteral("get"), kSocksSchema, QStringLiteral("host")}, quotedHost});
    steps.append({kGSettings, {QStringLiteral("get"), kSocksSchema, QStringLiteral("port")}, portText});
    for (const QString &kind : kGnomeKinds) {
        if (m_blanked.contains(hostKey(kind)))
            steps.append({kGSettings, {QStringLiteral("get"), gnomeSchema(kind), QStringLiteral("host")}, blank});
    }
    if (kde) {
        steps.append(kdeRead(QStringLiteral("ProxyType"), QStringLiteral("1")));
        steps.append(kdeRead(QStringLiteral("socksProxy"), kdeSocks));
        for (const QString &key : kKdeKeys) {
            if (m_blanked.contains(kdeKey(key)))
                steps.append(kdeRead(key, QString()));
        }
    }
    runSteps(this, steps, [this](bool ok, const QString &reason) { reportEnabled(ok, reason); });
}

void DesktopProxy::clean()
{
    // gsettings writes go through the dconf service and may run at once; kioslaverc is one
    // file that each kwriteconfig rewrites, so those run one after another.
    QList<Step> gnome{{kGSettings, {QStringLiteral("set"), kProxySchema, QStringLiteral("mode"), QStringLiteral("'none'")}, {}}};
    for (const QString &kind : kGnomeKinds) {
        if (!m_blanked.contains(hostKey(kind)))
            continue;
        gnome.append({kGSettings, {QStringLiteral("set"), gnomeSchema(kind), QStringLiteral("host"),
                                   quoted(m_blanked.value(hostKey(kind)).toString())}, {}});
        gnome.append({kGSettings, {QStringLiteral("set"), gnomeSchema(kind), QStringLiteral("port"),
                                   QString::number(m_blanked.value(portKey(kind)).toInt())}, {}});
    }
    QList<Step> kde;
    if (isKde())
        kde.append(kdeWrite(QStringLiteral("ProxyType"), QStringLiteral("0")));
    // Not tied to isKde(): the map can hold KDE values from an earlier run, and they are put back
    // whichever desktop is running now.
    for (const QString &key : kKdeKeys) {
        if (m_blanked.contains(kdeKey(key)))
            kde.append(kdeWrite(key, m_blanked.value(kdeKey(key)).toString()));
    }

    // Counts the chains started below, GNOME's and, if it has steps, KDE's. It is set before
    // either starts, so the first to end cannot finish the clean-up alone: 2 becomes 1, and only 0
    // goes on.
    auto pending = std::make_shared<int>(kde.isEmpty() ? 1 : 2);
    auto ended = [this, pending] {
        if (--*pending > 0)
            return;
        // Emptied before the signal, so a slot that enables the proxy again starts with no old
        // entries.
        m_blanked.clear();
        emit cleanFinished();
    };
    runTogether(this, gnome, [gnome, ended](const QList<CommandResult> &results) {
        for (qsizetype i = 0; i < gnome.size(); ++i) {
            // The batch has no expected values, so this catches only commands that did not start,
            // timed out or exited with an error.
            const QString failure = failureOf(gnome[i], results[i]);
            if (!failure.isEmpty())
                Log::line(QStringLiteral("Proxy clean-up: ") + failure);
        }
        ended();
    });
    if (!kde.isEmpty())
        runEach(this, kde, ended);
}
