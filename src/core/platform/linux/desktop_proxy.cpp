#include "desktop_proxy.h"
#include "dconf_change.h"

#include "base/log.h"
#include "base/command.h"

#include <QHash>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {

const QString kGSettings = QStringLiteral("gsettings");
const QString kProxySchema = QStringLiteral("org.gnome.system.proxy");
const QString kSocksSchema = QStringLiteral("org.gnome.system.proxy.socks");
const QString kModeKey = QStringLiteral("gnome.mode");
const QString kKdeTypeKey = QStringLiteral("kde.ProxyType");

// One value of the user's setting. The keys of saved() are kept on disk across runs: do not
// rename them.
struct Setting {
    QString key;
    QString schema; // GNOME; empty for KDE, whose key is what follows "kde."
    QString name;
    bool number = false;
    bool saved = true; // false: only put back (older records hold it)
};

QString gnomeSchema(const QString &kind) { return kProxySchema + QLatin1Char('.') + kind; }

// In 'manual' mode GNOME sends a request to the proxy of its own scheme when that has a host,
// and to the SOCKS proxy only otherwise; KDE does the same with its keys.
const QStringList kBlankedKinds{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp")};
const QStringList kKdeBlanked{QStringLiteral("httpProxy"), QStringLiteral("httpsProxy"), QStringLiteral("ftpProxy")};

QList<Setting> gnomeSettings()
{
    QList<Setting> settings{{kModeKey, kProxySchema, QStringLiteral("mode")},
                            {QStringLiteral("gnome.autoconfig-url"), kProxySchema, QStringLiteral("autoconfig-url")},
                            {QStringLiteral("gnome.socks.host"), kSocksSchema, QStringLiteral("host")},
                            {QStringLiteral("gnome.socks.port"), kSocksSchema, QStringLiteral("port"), true}};
    for (const QString &kind : kBlankedKinds) {
        settings.append({QStringLiteral("gnome.%1.host").arg(kind), gnomeSchema(kind), QStringLiteral("host")});
        settings.append({QStringLiteral("gnome.%1.port").arg(kind), gnomeSchema(kind), QStringLiteral("port"), true, false});
    }
    return settings;
}

QList<Setting> kdeSettings()
{
    QList<Setting> settings;
    for (const QString &name : QStringList{QStringLiteral("ProxyType"), QStringLiteral("socksProxy"),
                                           QStringLiteral("Proxy Config Script")} + kKdeBlanked)
        settings.append({QStringLiteral("kde.") + name, {}, name});
    return settings;
}

struct Step {
    QString program;
    QStringList arguments;
    std::optional<QString> expected; // for a read-back: the value it must print
    std::optional<DconfChange::Write> dconf; // for a GNOME write: the same as a dconf key
};

bool isKde()
{
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP") == QLatin1String("KDE");
}

// Plasma 6 ships only kwriteconfig6/kreadconfig6, Plasma 5 only the ...5 ones.
QString kdeTool(const QString &name)
{
    const QString six = name + QLatin1Char('6');
    return QStandardPaths::findExecutable(six).isEmpty() ? name + QLatin1Char('5') : six;
}

QStringList kdeArgs(const QString &key)
{
    return {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
            QStringLiteral("Proxy Settings"), QStringLiteral("--key"), key};
}

// "--" first: a value that begins with "--" is a value, not an option. An empty value removes
// the key, which reads back as empty just the same.
Step kdeWrite(const QString &key, const QString &value)
{
    QStringList args = kdeArgs(key);
    if (value.isEmpty())
        args << QStringLiteral("--delete");
    else
        args << QStringLiteral("--") << value;
    return {kdeTool(QStringLiteral("kwriteconfig")), args, {}, {}};
}

Step kdeRead(const QString &key, std::optional<QString> expected = {})
{
    return {kdeTool(QStringLiteral("kreadconfig")), kdeArgs(key), expected, {}};
}

// gsettings takes and prints values as GVariant text: strings quoted, numbers bare.
QString quoted(QString text)
{
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// A string as gsettings prints it: in single quotes, or in double ones when it holds a single
// quote, with GVariant's escapes (C's, and \uXXXX, \UXXXXXXXX for other unprintable characters).
std::optional<QString> unquoted(const QString &text)
{
    if (text.size() < 2 || (text.front() != QLatin1Char('\'') && text.front() != QLatin1Char('"'))
        || text.back() != text.front())
        return std::nullopt;
    static const QHash<QChar, QChar> named{{u'a', u'\a'}, {u'b', u'\b'}, {u'f', u'\f'}, {u'n', u'\n'},
                                           {u'r', u'\r'}, {u't', u'\t'}, {u'v', u'\v'}};
    const qsizetype end = text.size() - 1;
    QString value;
    for (qsizetype i = 1; i < end; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\')) {
            value.append(c);
            continue;
        }
        if (++i >= end)
            return std::nullopt;
        const QChar e = text.at(i);
        if (const qsizetype digits = e == u'u' ? 4 : e == u'U' ? 8 : 0) {
            bool ok = false;
            const uint code = text.mid(i + 1, digits).toUInt(&ok, 16);
            if (!ok || i + digits >= end || code > 0x10FFFF)
                return std::nullopt;
            const char32_t ucs4 = code;
            value.append(QString::fromUcs4(&ucs4, 1));
            i += digits;
        } else {
            value.append(named.value(e, e));
        }
    }
    return value;
}

// Whether a read-back printed the value it should have: GNOME's compared as values, since
// gsettings picks its own quotes and escapes.
bool printedAsExpected(const Step &step, const QString &printed)
{
    if (!step.expected)
        return true;
    const QString got = printed.trimmed(), wanted = step.expected->trimmed();
    if (step.program == kGSettings && wanted.startsWith(QLatin1Char('\'')))
        return unquoted(got) == unquoted(wanted);
    return got == wanted;
}

QString gvariant(const Setting &s, const QVariant &value)
{
    return s.number ? QString::number(value.toInt()) : quoted(value.toString());
}

// Where dconf keeps a key of these schemas: "org.gnome.system.proxy.socks" is "/system/proxy/socks/".
QString dconfPath(const Setting &s)
{
    return QLatin1Char('/') + s.schema.mid(qsizetype(sizeof("org.gnome.") - 1)).replace(QLatin1Char('.'), QLatin1Char('/'))
           + QLatin1Char('/') + s.name;
}

Step gnomeWrite(const Setting &s, const QVariant &value)
{
    return {kGSettings, {QStringLiteral("set"), s.schema, s.name, gvariant(s, value)}, {},
            DconfChange::Write{dconfPath(s), s.number ? QVariant(value.toInt()) : QVariant(value.toString())}};
}

Step gnomeRead(const Setting &s, std::optional<QString> expected = {})
{
    return {kGSettings, {QStringLiteral("get"), s.schema, s.name}, expected, {}};
}

Step write(const Setting &s, const QVariant &value)
{
    return s.schema.isEmpty() ? kdeWrite(s.name, value.toString()) : gnomeWrite(s, value);
}

Step readBack(const Setting &s, const QVariant &value)
{
    return s.schema.isEmpty() ? kdeRead(s.name, value.toString()) : gnomeRead(s, gvariant(s, value));
}

QString commandLine(const Step &step)
{
    return step.program + QLatin1Char(' ') + step.arguments.join(QLatin1Char(' '));
}

// Why the step did not do what it should, or nothing. What the command said on stderr is
// added: it names the cause that a failed read-back only shows.
QString failureOf(const Step &step, const CommandResult &r)
{
    QString failure;
    if (!r.started)
        return step.program + QStringLiteral(": ") + r.failure;
    if (r.timedOut)
        failure = commandLine(step) + QLatin1Char(' ') + r.failure;
    else if (!r.ok())
        failure = commandLine(step) + QStringLiteral(" failed");
    else if (!printedAsExpected(step, r.out))
        failure = commandLine(step) + QStringLiteral(" gives ") + r.out.trimmed() + QStringLiteral(" instead of ")
                  + *step.expected;
    if (!failure.isEmpty() && !r.err.trimmed().isEmpty())
        failure += QStringLiteral(": ") + r.err.trimmed();
    return failure;
}

using Done = std::function<void(const QString &failure)>;

// Runs the steps one after another; stops at the first that fails unless told to keep going
// (a time-out ends it anyway: the next one would hang just the same). kioslaverc is one file
// that each kwriteconfig rewrites, so KDE steps never run side by side.
void runSteps(QObject *context, QList<Step> steps, Done done, bool keepGoing = false, QStringList failures = {})
{
    if (steps.isEmpty())
        return done(failures.join(QStringLiteral("; ")));
    const Step step = steps.takeFirst();
    runCommand(context, step.program, step.arguments, [=](const CommandResult &r) mutable {
        const QString failure = failureOf(step, r);
        if (!failure.isEmpty()) {
            failures.append(failure);
            if (!keepGoing || r.timedOut)
                return done(failures.join(QStringLiteral("; ")));
        }
        runSteps(context, steps, done, keepGoing, failures);
    });
}

// Runs the steps all at once; done gets their results in the same order.
void runEach(QObject *context, const QList<Step> &steps, std::function<void(const QList<CommandResult> &)> done)
{
    if (steps.isEmpty())
        return done({});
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

bool isGnomeRead(const Step &step)
{
    return step.program == kGSettings && step.arguments.size() == 3 && step.arguments.first() == QLatin1String("get");
}

// "<schema> <key>" → the value as "gsettings get" prints it, for every key of the proxy schemas.
QHash<QString, QString> listed(const CommandResult &r)
{
    QHash<QString, QString> values;
    if (!r.ok())
        return values;
    for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype schemaEnd = line.indexOf(QLatin1Char(' '));
        const qsizetype keyEnd = schemaEnd < 0 ? -1 : line.indexOf(QLatin1Char(' '), schemaEnd + 1);
        if (keyEnd > 0)
            values.insert(line.left(keyEnd), line.mid(keyEnd + 1));
    }
    return values;
}

// The same as runEach, with one "gsettings list-recursively" in place of the GNOME reads where
// that has their answer: each process fewer leaves the processor to the V2Ray core starting beside
// it. A read it has no answer for, or whose value is not the one expected, still runs itself, so
// what a failure says is the same.
void runTogether(QObject *context, const QList<Step> &steps, std::function<void(const QList<CommandResult> &)> done)
{
    if (std::count_if(steps.begin(), steps.end(), isGnomeRead) < 2)
        return runEach(context, steps, done);
    runCommand(context, kGSettings, {QStringLiteral("list-recursively"), kProxySchema}, [=](const CommandResult &list) {
        const QHash<QString, QString> values = listed(list);
        QList<CommandResult> results(steps.size());
        QList<qsizetype> left; // the steps still to run
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const Step &step = steps[i];
            if (list.timedOut && isGnomeRead(step)) {
                results[i] = list; // one that hangs would hang the same: not twice the wait
                continue;
            }
            const auto value = isGnomeRead(step) ? values.constFind(step.arguments.mid(1).join(QLatin1Char(' '))) : values.cend();
            if (value == values.cend() || !printedAsExpected(step, *value)) {
                left.append(i);
                continue;
            }
            results[i].started = true;
            results[i].exitCode = 0;
            results[i].out = *value;
        }
        QList<Step> rest;
        for (qsizetype i : left)
            rest.append(steps[i]);
        runEach(context, rest, [results, left, done](const QList<CommandResult> &ran) mutable {
            for (qsizetype j = 0; j < left.size(); ++j)
                results[left[j]] = ran[j];
            done(results);
        });
    });
}

// Runs the rounds one after another, the steps of each side by side, and stops after the first
// round with a failure: done gets its first failure, as running the steps one by one in this
// order would have stopped there.
void runRounds(QObject *context, QList<QList<Step>> rounds, Done done)
{
    if (rounds.isEmpty())
        return done({});
    const QList<Step> round = rounds.takeFirst();
    runTogether(context, round, [=](const QList<CommandResult> &results) {
        for (qsizetype i = 0; i < round.size(); ++i) {
            if (const QString failure = failureOf(round[i], results[i]); !failure.isEmpty())
                return done(failure);
        }
        runRounds(context, rounds, done);
    });
}

// GNOME's steps side by side (the dconf service serialises them), KDE's one after another;
// every step runs whatever the others answer.
void runGroups(QObject *context, const QList<Step> &gnome, const QList<Step> &kde, Done done)
{
    auto failures = std::make_shared<QStringList>();
    auto pending = std::make_shared<int>(2);
    auto ended = [failures, pending, done] {
        if (--*pending == 0)
            done(failures->join(QStringLiteral("; ")));
    };
    runTogether(context, gnome, [gnome, failures, ended](const QList<CommandResult> &results) {
        for (qsizetype i = 0; i < gnome.size(); ++i) {
            if (const QString failure = failureOf(gnome[i], results[i]); !failure.isEmpty())
                failures->append(failure);
        }
        ended();
    });
    runSteps(context, kde, [failures, ended](const QString &failure) {
        if (!failure.isEmpty())
            failures->append(failure);
        ended();
    }, true);
}

// GNOME's writes as one dconf change set, then their read-backs. done gets false when the change
// set was not taken or does not read back (GSettings may keep its values elsewhere): the caller
// then writes through gsettings, whose steps say what failed.
void writeAtOnce(QObject *context, const QList<Step> &writes, const QList<Step> &reads, std::function<void(bool stored)> done)
{
    QList<DconfChange::Write> set;
    for (const Step &w : writes)
        set.append(*w.dconf);
    DconfChange::write(context, set, [=](const QString &refused) {
        if (!refused.isEmpty()) {
            Log::line(QStringLiteral("dconf did not take the proxy setting (%1): writing it through gsettings").arg(refused));
            return done(false);
        }
        runRounds(context, {reads}, [done](const QString &failure) {
            if (!failure.isEmpty())
                Log::line(QStringLiteral("The proxy setting written to dconf reads back otherwise (%1): writing it through gsettings")
                              .arg(failure));
            done(failure.isEmpty());
        });
    });
}

// Writes, then reads back whatever the writes said: a later value may have been stored all the
// same. done gets the read-backs' failures, after the writes' ones.
void writeThenRead(QObject *context, const QList<Step> &gnomeWrites, const QList<Step> &gnomeReads,
                   const QList<Step> &kdeWrites, const QList<Step> &kdeReads, Done done)
{
    runGroups(context, gnomeWrites, kdeWrites, [=](const QString &writeFailure) {
        runGroups(context, gnomeReads, kdeReads, [=](const QString &failure) {
            done(failure.isEmpty() || writeFailure.isEmpty() ? failure : writeFailure + QStringLiteral("; ") + failure);
        });
    });
}

}

void DesktopProxy::setSaved(const QVariantMap &values, bool changed)
{
    m_saved = values;
    if (!changed || m_saved.contains(kModeKey))
        return;
    m_saved.insert(kModeKey, QStringLiteral("none"));
    if (isKde() && !m_saved.contains(kKdeTypeKey))
        m_saved.insert(kKdeTypeKey, QStringLiteral("0"));
}

namespace {
// The user's values that the enable step saves, and the steps that read them.
QList<Setting> usersSettings(bool kde)
{
    QList<Setting> settings;
    for (const Setting &s : gnomeSettings()) {
        if (s.saved)
            settings.append(s);
    }
    if (kde)
        settings += kdeSettings();
    return settings;
}

QList<Step> readsOf(const QList<Setting> &settings)
{
    QList<Step> reads;
    for (const Setting &s : settings)
        reads.append(s.schema.isEmpty() ? kdeRead(s.name) : gnomeRead(s));
    return reads;
}
}

// The user's setting read while the core starts, for the enable step that follows.
struct DesktopProxy::Ahead {
    bool kde = false;
    std::optional<QList<CommandResult>> results;
    std::function<void(const QList<CommandResult> &)> then;
};

void DesktopProxy::prepare()
{
    m_ahead.reset();
    if (!m_saved.isEmpty())
        return; // those are the user's values, whatever the settings hold now
    auto ahead = std::make_shared<Ahead>();
    ahead->kde = isKde();
    m_ahead = ahead;
    runTogether(this, readsOf(usersSettings(ahead->kde)), [ahead](const QList<CommandResult> &results) {
        ahead->results = results;
        if (auto then = std::exchange(ahead->then, {}))
            then(results);
    });
}

void DesktopProxy::enableSocks(const QString &host, quint16 port)
{
    const bool kde = isKde();
    const std::shared_ptr<Ahead> ahead = std::exchange(m_ahead, nullptr);
    // Saved values that were never put back are the user's; what the settings hold now may be
    // ours.
    if (!m_saved.isEmpty()) {
        QTimer::singleShot(0, this, [this, host, port, kde] { change(host, port, kde); });
        return;
    }
    auto save = [this, host, port, kde](const QList<CommandResult> &results) { saveAndChange(results, host, port, kde); };
    if (!ahead || ahead->kde != kde)
        return runTogether(this, readsOf(usersSettings(kde)), save);
    if (!ahead->results) {
        ahead->then = save;
        return;
    }
    // Answered later all the same, as without the read ahead.
    QTimer::singleShot(0, this, [save, results = *ahead->results] { save(results); });
}

void DesktopProxy::saveAndChange(const QList<CommandResult> &results, const QString &host, quint16 port, bool kde)
{
    const QList<Setting> settings = usersSettings(kde);
    const QList<Step> reads = readsOf(settings);
    QVariantMap saved;
    for (qsizetype i = 0; i < reads.size(); ++i) {
        if (const QString failure = failureOf(reads[i], results[i]); !failure.isEmpty())
            return reportEnabled(false, failure);
        const Setting &s = settings[i];
        const QString text = results[i].out.trimmed();
        if (s.schema.isEmpty()) {
            saved.insert(s.key, text);
            continue;
        }
        bool numberOk = false;
        const int number = text.toInt(&numberOk);
        const std::optional<QString> string = unquoted(text);
        if (s.number ? !numberOk : !string)
            return reportEnabled(false, commandLine(reads[i]) + QStringLiteral(" gives ") + text);
        saved.insert(s.key, s.number ? QVariant(number) : QVariant(*string));
    }
    m_saved = saved;
    change(host, port, kde);
}

void DesktopProxy::change(const QString &host, quint16 port, bool kde)
{
    announceSaving([this, host, port, kde] { apply(host, port, kde); });
}

void DesktopProxy::apply(const QString &host, quint16 port, bool kde)
{
    const QString portText = QString::number(port);
    const QString kdeSocks = QStringLiteral("socks://") + host + QLatin1Char(' ') + portText;
    QList<std::pair<Step, Step>> steps; // each write with its read-back
    for (const QString &kind : kBlankedKinds) {
        const Setting s{QStringLiteral("gnome.%1.host").arg(kind), gnomeSchema(kind), QStringLiteral("host")};
        if (!m_saved.value(s.key).toString().isEmpty())
            steps.append({gnomeWrite(s, QString()), gnomeRead(s, quoted(QString()))});
    }
    // The SOCKS proxy before the mode: 'manual' never points at the user's old SOCKS host.
    const Setting socksHost{{}, kSocksSchema, QStringLiteral("host")};
    const Setting socksPort{{}, kSocksSchema, QStringLiteral("port"), true};
    const Setting mode{{}, kProxySchema, QStringLiteral("mode")};
    steps.append({gnomeWrite(socksHost, host), gnomeRead(socksHost, quoted(host))});
    steps.append({gnomeWrite(socksPort, port), gnomeRead(socksPort, portText)});
    steps.append({gnomeWrite(mode, QStringLiteral("manual")), gnomeRead(mode, quoted(QStringLiteral("manual")))});
    const qsizetype gnome = steps.size(); // KDE's steps follow
    if (kde) {
        for (const QString &key : kKdeBlanked) {
            if (!m_saved.value(QStringLiteral("kde.") + key).toString().isEmpty())
                steps.append({kdeWrite(key, QString()), kdeRead(key, QString())});
        }
        steps.append({kdeWrite(QStringLiteral("socksProxy"), kdeSocks), kdeRead(QStringLiteral("socksProxy"), kdeSocks)});
        steps.append({kdeWrite(QStringLiteral("ProxyType"), QStringLiteral("1")), kdeRead(QStringLiteral("ProxyType"), QStringLiteral("1"))});
    }
    QList<Step> gnomeWrites, gnomeReads;
    QList<QList<Step>> kdeWrites, kdeReads; // one round each: kioslaverc is one file
    for (qsizetype i = 0; i < steps.size(); ++i) {
        if (i < gnome) {
            gnomeWrites.append(steps[i].first);
            gnomeReads.append(steps[i].second);
        } else {
            kdeWrites.append(QList<Step>{steps[i].first});
            kdeReads.append(QList<Step>{steps[i].second});
        }
    }
    auto report = [this](const QString &failure) { reportEnabled(failure.isEmpty(), failure); };
    // Through gsettings: the same order as one after another, in fewer rounds: the GNOME writes
    // that may go together, then the mode, KDE's, the GNOME read-backs together, KDE's.
    const QList<QList<Step>> rounds = QList<QList<Step>>{gnomeWrites.mid(0, gnome - 1), {gnomeWrites.last()}} + kdeWrites
                                      + QList<QList<Step>>{gnomeReads} + kdeReads;
    if (!DconfChange::usable())
        return runRounds(this, rounds, report);
    // Through dconf, GNOME's values all at once (the SOCKS proxy and the mode together), then
    // KDE's.
    writeAtOnce(this, gnomeWrites, gnomeReads, [this, rounds, kde = kdeWrites + kdeReads, report](bool stored) {
        runRounds(this, stored ? kde : rounds, report);
    });
}

namespace {
// What puts the saved setting back, and what verifies it.
struct Restore {
    QList<Step> gnomeWrites, gnomeReads, kdeWrites, kdeReads;
};

Restore restoreOf(const QVariantMap &saved)
{
    Restore r;
    for (const Setting &s : gnomeSettings()) {
        if (saved.contains(s.key)) {
            r.gnomeWrites.append(write(s, saved.value(s.key)));
            r.gnomeReads.append(readBack(s, saved.value(s.key)));
        }
    }
    for (const Setting &s : kdeSettings()) {
        if (saved.contains(s.key)) {
            r.kdeWrites.append(write(s, saved.value(s.key)));
            r.kdeReads.append(readBack(s, saved.value(s.key)));
        }
    }
    return r;
}
}

bool DesktopProxy::cleanNow()
{
    const Restore r = restoreOf(m_saved);
    QStringList failures;
    for (const QList<Step> &steps : {r.gnomeWrites, r.kdeWrites, r.gnomeReads, r.kdeReads}) {
        for (const Step &step : steps) {
            if (const QString failure = failureOf(step, runCommandNow(step.program, step.arguments)); !failure.isEmpty())
                failures.append(failure);
        }
    }
    if (!failures.isEmpty()) {
        Log::line(QStringLiteral("The user's proxy setting could not be put back: ") + failures.join(QStringLiteral("; ")));
        return false;
    }
    m_saved.clear();
    return true;
}

void DesktopProxy::clean()
{
    m_ahead.reset(); // read for a connect that did not get as far as the enable step
    if (m_saved.isEmpty()) {
        QTimer::singleShot(0, this, [this] { reportCleaned(true, {}); });
        return;
    }
    const Restore r = restoreOf(m_saved);
    auto report = [this](const QString &failure) { reportCleaned(failure.isEmpty(), failure); };
    if (!DconfChange::usable() || r.gnomeWrites.isEmpty())
        return writeThenRead(this, r.gnomeWrites, r.gnomeReads, r.kdeWrites, r.kdeReads, report);
    writeAtOnce(this, r.gnomeWrites, r.gnomeReads, [this, r, report](bool stored) {
        writeThenRead(this, stored ? QList<Step>{} : r.gnomeWrites, stored ? QList<Step>{} : r.gnomeReads, r.kdeWrites,
                      r.kdeReads, report);
    });
}
