/*
 * Installs and removes the transparent mode's redirect table by running a privileged helper
 * through pkexec and tying the table to that process. apply() starts the helper and keeps it in
 * m_helper; its "applied" line sets m_applied, which decides whether a later end is reported as
 * refused() or lost(). remove() and removeNow() let go of m_helper first, so the slots connected
 * in apply() stay quiet about an end that was asked for, and then close the helper's input.
 * m_leftBehind carries a bad end over to a later remove(), which then runs repair().
 */
#include "transparent_rules.h"

#include "base/log.h"
#include "service/preferences.h"
#include "vorlune_config.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTimer>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString fromEnvironment(const char *name, const QString &fallback)
{
    // A variable that is set but empty counts as unset.
    const QString set = qEnvironmentVariable(name);
    return set.isEmpty() ? fallback : set;
}

QString pkexec()
{
    return fromEnvironment("VORLUNE_PKEXEC", QStringLiteral("pkexec"));
}

// Drains the process's standard error, so a second call on the same process would give the exit
// code alone.
QString describe(QProcess &p)
{
    QString text = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return text.isEmpty() ? QStringLiteral("exit code %1").arg(p.exitCode())
                          : QStringLiteral("exit code %1: %2").arg(p.exitCode()).arg(text.left(300));
}

}

TransparentRules::TransparentRules(QObject *parent) : QObject(parent) {}

TransparentRules::~TransparentRules()
{
    removeNow();
}

bool TransparentRules::wanted()
{
    return Preferences::read(QString::fromLatin1(kOptionKey)).value_or(QString()) == u"true";
}

QString TransparentRules::dnsServer()
{
    const QString set = Preferences::read(QString::fromLatin1(kDnsServerKey)).value_or(QString()).trimmed();
    QHostAddress address;
    return address.setAddress(set) ? address.toString() : QString::fromLatin1(kDefaultDnsServer);
}

QString TransparentRules::helperPath()
{
    return fromEnvironment("VORLUNE_TRANSPARENT_HELPER", QString::fromLatin1(kLibexecDir) + QStringLiteral("/vorlune-transparent"));
}

QString TransparentRules::coreGroupLauncher()
{
    return fromEnvironment("VORLUNE_CORE_GROUP_LAUNCHER", QString::fromLatin1(kLibexecDir) + QStringLiteral("/vorlune-core-group"));
}

std::optional<Failure> TransparentRules::missingParts()
{
    const QString helper = helperPath();
    const QString launcher = coreGroupLauncher();
    if (!QFileInfo(helper).isFile())
        return unavailable(kNotInstalled, QStringLiteral("the helper %1 is not installed").arg(helper));
    // Without its set-group-ID bit and group the core would run in the user's group, and the
    // table would send its own connections back into it.
    const group *coreGroup = ::getgrnam(kCoreGroup);
    struct stat st = {};
    if (!coreGroup || ::stat(QFile::encodeName(launcher).constData(), &st) != 0 || !S_ISREG(st.st_mode)
        || !(st.st_mode & S_ISGID) || !(st.st_mode & S_IXOTH) || st.st_gid != coreGroup->gr_gid)
        return unavailable(kNotInstalled, QStringLiteral("the core launcher %1 is not installed set-group-ID %2")
                                              .arg(launcher, QString::fromLatin1(kCoreGroup)));
    return std::nullopt;
}

Failure TransparentRules::unavailable(int code, const QString &detail)
{
    Failure f{Failure::Kind::TransparentUnavailable, detail};
    f.exitCode = code;
    return f;
}

void TransparentRules::apply(quint16 tcpPort, quint16 dnsPort)
{
    // A call while a helper is held changes nothing and brings no signal of its own.
    if (m_helper)
        return;
    auto *helper = new QProcess(this);
    m_helper = helper;
    m_applied = false;
    helper->setProgram(pkexec());
    helper->setArguments({helperPath(), QStringLiteral("apply"), QString::number(::getuid()), QString::number(tcpPort),
                          QString::number(dnsPort)});
    // Its standard input stays open as long as the table should: the death watch.
    helper->setProcessChannelMode(QProcess::SeparateChannels);
    // A child of the helper, so it goes away with it and cannot fire for a later one.
    auto deadline = new QTimer(helper);
    deadline->setSingleShot(true);
    // Emits nothing itself: the helper's end arrives in the finished() slot below, where m_applied
    // is still false and refused() follows.
    connect(deadline, &QTimer::timeout, helper, [this, helper] {
        Log::line(QStringLiteral("Transparent mode: no answer from the helper within %1 ms").arg(kApplyWithinMs));
        helper->closeWriteChannel();
        helper->kill();
    });
    connect(helper, &QProcess::readyReadStandardOutput, this, [this, helper, deadline] {
        // Output may arrive in pieces; a line without its newline stays buffered until the next
        // readyRead.
        while (helper->canReadLine()) {
            const QByteArray line = helper->readLine().trimmed();
            if (line == "applied" && !m_applied && helper == m_helper) {
                deadline->stop();
                m_applied = true;
                Log::line(QStringLiteral("Transparent mode: the table %1 is in force").arg(QString::fromLatin1(kTable)));
                emit applied();
            }
        }
    });
    connect(helper, &QProcess::errorOccurred, this, [this, helper](QProcess::ProcessError error) {
        // FailedToStart is the error that no finished() follows, so it is reported here; a crash
        // is left to the finished() slot.
        if (error != QProcess::FailedToStart || helper != m_helper)
            return;
        m_helper = nullptr;
        helper->deleteLater();
        Log::line(QStringLiteral("Transparent mode: pkexec cannot be run: ") + helper->errorString());
        emit refused(unavailable(kNoPkexec, QStringLiteral("pkexec cannot be run: ") + helper->errorString()));
    });
    connect(helper, &QProcess::finished, this, [this, helper](int code, QProcess::ExitStatus status) {
        // Comes before the check because a helper that remove() has let go of is deleted here too.
        helper->deleteLater();
        if (helper != m_helper)
            return;
        // Cleared before any signal goes out, so active() is already false in the receiver and it
        // may call apply() again.
        m_helper = nullptr;
        const bool wasApplied = std::exchange(m_applied, false);
        const QString detail = describe(*helper);
        // Exit code 126 before "applied" reaches refused() as 126 (kDismissed), but a crash gives
        // kHelperEnded. After "applied" the code is always kHelperEnded, and the helper's own code
        // is found in the detail.
        if (!wasApplied) {
            Log::line(QStringLiteral("Transparent mode: the helper refused, ") + detail);
            emit refused(unavailable(status == QProcess::CrashExit ? kHelperEnded : code, detail));
            return;
        }
        // A helper that ends on its own removed its table; a killed one may have left it.
        m_leftBehind = status == QProcess::CrashExit || code != 0;
        Log::line(QStringLiteral("Transparent mode: the helper ended while in force, ") + detail);
        emit lost(unavailable(kHelperEnded, detail));
    });
    Log::line(QStringLiteral("Transparent mode: asking the helper for the table (TCP to %1, DNS to %2)").arg(tcpPort).arg(dnsPort));
    deadline->start(kApplyWithinMs);
    helper->start();
}

// Asks the helper to end by closing its input, and calls done() on its end or after
// kRemoveWithinMs, whichever comes first.
void TransparentRules::remove(std::function<void()> done)
{
    QProcess *helper = m_helper;
    m_helper = nullptr;
    const bool wasApplied = std::exchange(m_applied, false);
    if (!helper) {
        // No helper is left to close, but its table may still be there: a second pkexec run takes
        // it away. done() follows whether or not that worked.
        if (std::exchange(m_leftBehind, false))
            return repair([done](bool) { done(); });
        // Posted rather than called, so done() never runs inside remove().
        QTimer::singleShot(0, this, done);
        return;
    }
    // Both the finished() slot and the timer hold a copy of finish; the shared flag lets the first
    // one call done() and turns the other into a no-op.
    auto once = std::make_shared<bool>(false);
    auto finish = [once, done] {
        if (!std::exchange(*once, true))
            done();
    };
    // The slot from apply() runs before this one but returns without reading standard error, so
    // describe() still finds the text. Its deleteLater() takes effect after both.
    connect(helper, &QProcess::finished, this, [helper, finish](int code, QProcess::ExitStatus status) {
        Log::line(status == QProcess::NormalExit && code == 0
                      ? QStringLiteral("Transparent mode: the table is removed")
                      : QStringLiteral("Transparent mode: the helper ended with ") + describe(*helper));
        finish();
    });
    QTimer::singleShot(kRemoveWithinMs, this, [finish] {
        Log::line(QStringLiteral("Transparent mode: the helper did not end within %1 ms").arg(kRemoveWithinMs));
        finish();
    });
    // Such a process may send no further finished(), so finish is posted instead of waited for.
    if (helper->state() == QProcess::NotRunning)
        return QTimer::singleShot(0, this, finish);
    helper->closeWriteChannel();
    // Still pkexec waiting for a password: ours to end. Once it is the helper (root) it cannot be
    // signalled, and the closed input ends it.
    if (!wasApplied)
        helper->kill();
}

void TransparentRules::removeNow()
{
    // waitForFinished() emits finished() from within; with m_helper still set, the slot from
    // apply() would report lost() for a removal that was asked for.
    QProcess *helper = m_helper;
    m_helper = nullptr;
    m_applied = false;
    if (!helper || helper->state() == QProcess::NotRunning)
        return;
    helper->closeWriteChannel();
    if (!helper->waitForFinished(kRemoveWithinMs))
        Log::line(QStringLiteral("Transparent mode: the helper did not end within %1 ms").arg(kRemoveWithinMs));
    else
        Log::line(QStringLiteral("Transparent mode: the table is removed"));
}

void TransparentRules::repair(std::function<void(bool)> done)
{
    // Kept out of m_helper, so active() stays false while the repair runs.
    auto *helper = new QProcess(this);
    helper->setProgram(pkexec());
    helper->setArguments({helperPath(), QStringLiteral("remove"), QString::number(::getuid())});
    helper->setStandardInputFile(QProcess::nullDevice());
    // Together with the finished() slot this calls done() once: a failed start ends here, any
    // other end there.
    connect(helper, &QProcess::errorOccurred, this, [helper, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        helper->deleteLater();
        Log::line(QStringLiteral("Transparent mode: the table could not be removed, pkexec cannot be run: ") + helper->errorString());
        done(false);
    });
    connect(helper, &QProcess::finished, this, [helper, done](int code, QProcess::ExitStatus status) {
        helper->deleteLater();
        // Both are needed, since exitCode() means nothing after a crash.
        const bool ok = status == QProcess::NormalExit && code == 0;
        Log::line(ok ? QStringLiteral("Transparent mode: the table is removed")
                     : QStringLiteral("Transparent mode: the table could not be removed, ") + describe(*helper));
        done(ok);
    });
    helper->start();
}
