/*
 * Drives a privileged helper, started through pkexec, that puts a redirect table in force, and
 * follows it with a state machine in m_step. apply(), close() and remove() start the helper or
 * write it a line, set the step that waits for the answer and start m_deadline. onLine() matches
 * each answer against that step, while onEnded() turns the helper's exit into refused(), lost() or
 * a finished removal, depending on the step it interrupted. removeNow() is the blocking way out,
 * and repair() runs a separate one-shot helper outside the state machine. The static functions
 * read the user's options and check the machine beforehand.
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
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// A variable set to an empty string counts as unset and gives the fallback.
QString fromEnvironment(const char *name, const QString &fallback)
{
    const QString set = qEnvironmentVariable(name);
    return set.isEmpty() ? fallback : set;
}

QString pkexec()
{
    return fromEnvironment("VORLUNE_PKEXEC", QStringLiteral("pkexec"));
}

// The length is passed along because a string_view need not end in a null byte.
QString text(std::string_view word)
{
    return QString::fromLatin1(word.data(), qsizetype(word.size()));
}

QByteArray line(std::string_view word)
{
    return QByteArray(word.data(), qsizetype(word.size()));
}

// Reading standard error empties it, so a second call for the same process would give just the
// exit code. The text goes in with the last arg(), so a "%1" inside it is not taken for a
// placeholder; 300 characters keep the log line short.
QString describe(QProcess &p)
{
    QString text = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return text.isEmpty() ? QStringLiteral("exit code %1").arg(p.exitCode())
                          : QStringLiteral("exit code %1: %2").arg(p.exitCode()).arg(text.left(300));
}

}

TransparentRules::TransparentRules(QObject *parent) : QObject(parent)
{
    m_deadline.setSingleShot(true);
    // Runs when the current step got no answer in time. A late removal goes to removeNow(), which
    // blocks for up to kRemoveWithinMs more. For the other steps nothing is reported here: the
    // process ending brings finished(), and onEnded() then emits refused() or lost() by the step
    // that is still set.
    m_deadline.callOnTimeout(this, [this] {
        if (m_step == Step::Removing) {
            Log::line(QStringLiteral("Transparent mode: the helper did not remove the table within %1 ms: ending it").arg(m_deadline.interval()));
            return removeNow(); // its input's end removes the table
        }
        Log::line(QStringLiteral("Transparent mode: no answer from the helper within %1 ms").arg(m_deadline.interval()));
        QProcess *helper = m_helper;
        helper->closeWriteChannel();
        helper->kill(); // pkexec still waiting for the user is ours to end; the helper (root) ends with its input
    });
}

TransparentRules::~TransparentRules()
{
    // A removal still waiting for its answer has its callbacks called from here, so they must not
    // rely on an object that is already gone.
    removeNow();
}

bool TransparentRules::wanted()
{
    // A missing key reads as an empty string, so the option is off unless it is exactly "true".
    return Preferences::read(QString::fromLatin1(kOptionKey)).value_or(QString()) == u"true";
}

bool TransparentRules::holdWanted()
{
    return Preferences::read(QString::fromLatin1(kHoldKey)).value_or(QString()) == u"true";
}

void TransparentRules::setStep(Step step)
{
    // m_step already holds the new value when the signal goes out, so a slot that calls step()
    // sees it. Setting the same step again is silent.
    if (std::exchange(m_step, step) != step)
        emit stepChanged();
}

QString TransparentRules::dnsServer()
{
    const QString set = Preferences::read(QString::fromLatin1(kDnsServerKey)).value_or(QString()).trimmed();
    QHostAddress address;
    // Not a loopback resolver: the core sends nothing of the transparent mode to loopback.
    return address.setAddress(set) && !address.isLoopback() ? address.toString() : QString::fromLatin1(kDefaultDnsServer);
}

QString TransparentRules::helperPath()
{
    return fromEnvironment("VORLUNE_TRANSPARENT_HELPER", QString::fromLatin1(kLibexecDir) + QStringLiteral("/vorlune-transparent"));
}

QString TransparentRules::coreGroupLauncher()
{
    return fromEnvironment("VORLUNE_CORE_GROUP_LAUNCHER", QString::fromLatin1(kLibexecDir) + QStringLiteral("/vorlune-core-group"));
}

bool TransparentRules::tproxyAvailable()
{
    // A larger uid has no mark, so the launcher's capability would not help.
    if (::getuid() > vorlune::transparent::kLargestMarkedUid)
        return false;
    // The file capability as the kernel stores it: a revision word, then permitted and
    // inheritable words (the first pair holds capabilities 0-31).
    vfs_ns_cap_data caps = {};
    // On failure getxattr gives -1. The size constant is cast to the signed type below so that -1
    // compares as smaller; compared as unsigned it would pass.
    const ssize_t size = ::getxattr(QFile::encodeName(coreGroupLauncher()).constData(), "security.capability",
                                    &caps, sizeof caps);
    // The words are stored little-endian, hence le32toh. CAP_NET_ADMIN is number 12, so its bit,
    // 0x1000, lies in the first pair.
    return size >= ssize_t(XATTR_CAPS_SZ_1)
        && (le32toh(caps.data[0].permitted) & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
}

// The checks go from helper to launcher to core, and the first one that fails is the one reported.
std::optional<Failure> TransparentRules::missingParts()
{
    const QString helper = helperPath();
    const QString launcher = coreGroupLauncher();
    if (!QFileInfo(helper).isFile())
        return unavailable(kNotInstalled, QStringLiteral("the helper %1 is not installed").arg(helper));
    // Without its set-group-ID bit and group the core would run in the user's group, and the
    // table would send its own connections back into it.
    const group *coreGroup = ::getgrnam(kCoreGroup.data());
    struct stat st = {};
    // The order matters: coreGroup is tested before it is dereferenced, and the fields of st are
    // read after stat succeeded. S_IXOTH is required because the user is normally not a member of
    // the core's group.
    if (!coreGroup || ::stat(QFile::encodeName(launcher).constData(), &st) != 0 || !S_ISREG(st.st_mode)
        || !(st.st_mode & S_ISGID) || !(st.st_mode & S_IXOTH) || st.st_gid != coreGroup->gr_gid)
        return unavailable(kNotInstalled, QStringLiteral("the core launcher %1 is not installed set-group-ID %2")
                                              .arg(launcher, text(kCoreGroup)));
    // The one core it runs, the package's copy beside it.
    const QString core = QFileInfo(launcher).absolutePath() + QStringLiteral("/v2ray-core");
    if (!QFileInfo(core).isExecutable())
        return unavailable(kNotInstalled, QStringLiteral("the core %1 beside the launcher is not installed").arg(core));
    return std::nullopt;
}

// For "hosts: files resolve [!UNAVAIL=return] dns" the loop skips "files" and answers true at
// "resolve"; for "hosts: files dns resolve" it stops at "dns" with false. A text without a hosts
// line, an empty one included, gives false.
bool TransparentRules::resolvesOutside(const QByteArray &nsswitch)
{
    for (QByteArray line : nsswitch.split('\n')) {
        if (const qsizetype comment = line.indexOf('#'); comment >= 0)
            line.truncate(comment);
        // Turns tabs and runs of blanks into single spaces, so that split(' ') below yields clean
        // words.
        line = line.simplified();
        if (!line.startsWith("hosts:"))
            continue;
        // Sources are asked in order: "dns" before "resolve" sends queries by UDP (to a stub
        // the table redirects); actions in brackets are not sources.
        for (const QByteArray &source : line.mid(6).split(' ')) {
            if (source == "dns")
                return false;
            if (source == "resolve")
                return true;
        }
        return false; // the first hosts line is the one
    }
    return false;
}

QString TransparentRules::nsswitchPath()
{
    return fromEnvironment("VORLUNE_NSSWITCH", QStringLiteral("/etc/nsswitch.conf"));
}

QString TransparentRules::tableName()
{
    return QString::fromStdString(vorlune::transparent::tableName(::getuid()));
}

// Takes codes from three sources in one switch. This class's own are negative and so cannot
// collide with the exit codes of the helper or pkexec, which are 0 to 255.
Failure::Unavailable TransparentRules::meaning(int code)
{
    using U = Failure::Unavailable;
    namespace helper = vorlune::transparent::helper_exit;
    namespace pkexec = vorlune::transparent::pkexec_exit;
    switch (code) {
    case kNoPkexec: return U::NoPkexec;
    case kNotInstalled: return U::NotInstalled;
    case kHelperEnded: return U::HelperEnded;
    case pkexec::Dismissed:
    case pkexec::NotAuthorised: return U::NotAuthorised;
    case helper::NotCaller: return U::WrongUser;
    case helper::NftFailed: return U::RulesFailed;
    case helper::NoGroup: return U::NoCoreGroup;
    }
    return U::Other;
}

Failure TransparentRules::unavailable(int code, const QString &detail)
{
    // Carries both the raw code and its meaning, so that a code that maps to Other can still be
    // told apart.
    Failure f{Failure::Kind::TransparentUnavailable, detail};
    f.exitCode = code;
    f.unavailable = meaning(code);
    return f;
}

void TransparentRules::apply(quint16 tcpPort, quint16 dnsPort, bool hold, bool tproxy)
{
    namespace protocol = vorlune::transparent;
    // Builds the part that both ways of asking share. With the default ports and both flags it is
    // "10809 10853" followed by the TPROXY word and then the hold word; the running helper gets it
    // on its input, a new one as separate arguments.
    QByteArray ports = QByteArray::number(tcpPort) + ' ' + QByteArray::number(dnsPort);
    if (tproxy)
        ports += ' ' + line(protocol::kTproxy);
    if (hold)
        ports += ' ' + line(protocol::kHold);
    // A new apply cancels a close() that was waiting for an earlier one.
    m_closeWhenApplied = false;
    if (m_step == Step::Held || m_step == Step::Closed) {
        // The helper of an earlier connect: no second password.
        Log::line(QStringLiteral("Transparent mode: asking the running helper for the table again"));
        // Remembered because a failed apply leaves the old table in place: onLine() then goes back
        // to Closed instead of Held.
        m_closedBefore = m_step == Step::Closed;
        m_hold = hold;
        setStep(Step::Applying);
        // The short limit is enough, since no password prompt is involved.
        m_deadline.start(kRemoveWithinMs);
        return send(line(protocol::kApply) + ' ' + ports);
    }
    // In the remaining steps a request is already under way or the table is in force, so the call
    // changes nothing and emits nothing.
    if (m_step != Step::None)
        return;
    auto *helper = new QProcess(this);
    m_helper = helper;
    m_closedBefore = false;
    m_hold = hold;
    setStep(Step::Asking);
    helper->setProgram(pkexec());
    // The uid is passed when the helper starts; later requests on its input leave it out.
    helper->setArguments(QStringList{helperPath(), text(protocol::kApply), QString::number(::getuid())}
                         + QString::fromLatin1(ports).split(u' '));
    // Its standard input stays open as long as the helper should: the death watch.
    connect(helper, &QProcess::readyReadStandardOutput, this, [this, helper] {
        // An incomplete line stays buffered until the rest arrives. The helper is compared again
        // on each turn because onLine() may call removeNow(), which clears m_helper.
        while (helper == m_helper && helper->canReadLine())
            onLine(helper->readLine().trimmed());
    });
    // A process that failed to start emits no finished(), so the cleanup is done here. Other
    // errors are left to the finished handler, or they would be reported twice.
    connect(helper, &QProcess::errorOccurred, this, [this, helper](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || helper != m_helper)
            return;
        // The state is reset before refused() goes out, so a slot may call apply() again at once.
        // deleteLater() keeps the process alive for the errorString() calls below.
        m_helper = nullptr;
        setStep(Step::None);
        m_deadline.stop();
        helper->deleteLater();
        Log::line(QStringLiteral("Transparent mode: pkexec cannot be run: ") + helper->errorString());
        emit refused(unavailable(kNoPkexec, QStringLiteral("pkexec cannot be run: ") + helper->errorString()));
    });
    connect(helper, &QProcess::finished, this, [this, helper](int code, QProcess::ExitStatus status) {
        helper->deleteLater();
        // After removeNow() m_helper no longer points here, so a deliberate end is not reported as
        // a loss.
        if (helper == m_helper)
            onEnded(code, status);
    });
    Log::line(QStringLiteral("Transparent mode: asking the helper for the table (%1 to %2, DNS to %3)")
                  .arg(tproxy ? u"TCP and UDP through TPROXY"_qs : u"TCP"_qs)
                  .arg(tcpPort)
                  .arg(dnsPort));
    // Started before the process, because a failure may be signalled from within start() and its
    // handler has to find the timer running to stop it.
    m_deadline.start(kApplyWithinMs);
    helper->start();
}

// While Asking or Applying the wish is just noted, and onLine() carries it out. In the steps
// without a table, or with one already closing, closed or being removed, nothing is sent.
void TransparentRules::close()
{
    // An apply under way is closed once it is answered.
    m_closeWhenApplied = m_step == Step::Asking || m_step == Step::Applying;
    if (m_step != Step::Applied)
        return;
    Log::line(QStringLiteral("Transparent mode: holding the table closed while there is no core to go to"));
    setStep(Step::Closing);
    m_deadline.start(kRemoveWithinMs);
    send(line(vorlune::transparent::kClose));
}

void TransparentRules::send(const QByteArray &line)
{
    // Needs a live helper, so callers must be in a step that has one. The write is buffered and
    // does not block.
    m_helper->write(line + '\n');
}

void TransparentRules::onLine(const QByteArray &answer)
{
    namespace protocol = vorlune::transparent;
    // Answer and step must both fit; otherwise the line is ignored. If remove() is called while
    // Applying, the "applied" that still comes finds the step at Removing and passes through here
    // without effect, and "removed" follows.
    if (answer == line(protocol::kApplied) && (m_step == Step::Asking || m_step == Step::Applying)) {
        m_deadline.stop();
        setStep(Step::Applied);
        Log::line(QStringLiteral("Transparent mode: the table %1 is in force").arg(tableName()));
        // With a close() pending, applied() is not emitted and the table goes straight on to
        // Closing.
        if (std::exchange(m_closeWhenApplied, false))
            return close();
        emit applied();
    } else if (answer == line(protocol::kClosed) && m_step == Step::Closing) {
        m_deadline.stop();
        setStep(Step::Closed);
        Log::line(QStringLiteral("Transparent mode: the table is held closed"));
    } else if (answer.startsWith(line(protocol::kFailed)) && m_step == Step::Closing) {
        m_deadline.stop();
        setStep(Step::Applied); // nft changed nothing
        Log::line(QStringLiteral("Transparent mode: the helper could not close the table"));
    } else if (answer == line(protocol::kRemoved) && m_step == Step::Removing) {
        // There is no table left to hold closed, so removeNow() need not send a remove before it
        // closes the input.
        m_hold = false;
        // The step is Held before the waiters run, so one of them may call apply() and reuse this
        // helper.
        setStep(Step::Held);
        Log::line(QStringLiteral("Transparent mode: the table is removed"));
        removed();
    } else if (answer.startsWith(line(protocol::kFailed)) && m_step == Step::Applying) {
        m_deadline.stop();
        // nft changed nothing: a table held closed is still there.
        setStep(m_closedBefore ? Step::Closed : Step::Held);
        // Cuts off the leading word and reads the number after it; toInt() ignores blanks around
        // it. The helper keeps running after this, so a next apply() needs no new password.
        const int code = answer.mid(qsizetype(protocol::kFailed.size())).toInt();
        const QString detail = QStringLiteral("the helper could not apply the table (exit code %1)").arg(code);
        Log::line(QStringLiteral("Transparent mode: ") + detail);
        emit refused(unavailable(code, detail));
    } else if (answer.startsWith(line(protocol::kFailed)) && m_step == Step::Removing) {
        Log::line(QStringLiteral("Transparent mode: the helper could not remove the table: ending it"));
        removeNow(); // it tries again as it ends
    }
}

void TransparentRules::onEnded(int code, QProcess::ExitStatus status)
{
    // Kept because setStep() overwrites the step that decides what this exit means.
    const Step was = m_step;
    setStep(Step::None);
    // Must come before m_helper is cleared, since it reads the process's standard error and exit
    // code.
    const QString detail = describe(*m_helper);
    m_helper = nullptr;
    m_deadline.stop();
    switch (was) {
    case Step::Asking:
    case Step::Applying:
        Log::line(QStringLiteral("Transparent mode: the helper refused, ") + detail);
        // The exit code is passed on just for a helper that ended by itself while Asking, where it
        // tells, for example, a dismissed prompt from a failed rule set. In the other cases it
        // becomes kHelperEnded.
        emit refused(unavailable(status == QProcess::CrashExit || was == Step::Applying ? kHelperEnded : code, detail));
        break;
    // Decides whether the next remove() has to repair. An exit with code 0 and no hold leaves
    // m_leftBehind false; a crash, another code or hold sets it, and remove() then starts a helper
    // of its own, which may ask for a password.
    case Step::Applied:
    case Step::Closing:
    case Step::Closed:
        // A helper that ends on its own removed its table, or left it closed when told to hold
        // it; a killed one may have left it.
        m_leftBehind = status == QProcess::CrashExit || code != 0 || m_hold;
        Log::line(QStringLiteral("Transparent mode: the helper ended while in force, ") + detail);
        emit lost(unavailable(kHelperEnded, detail));
        break;
    // Also reached when remove() ended a helper that was still Asking, so its waiters are answered
    // here.
    case Step::Removing:
        Log::line(QStringLiteral("Transparent mode: the helper ended, and the table with it"));
        removed();
        break;
    case Step::Held:
    case Step::None:
        Log::line(QStringLiteral("Transparent mode: the helper ended, ") + detail);
        break;
    }
}

void TransparentRules::remove(std::function<void()> done)
{
    // Queued before the step is looked at, so a call made during Removing is answered together
    // with the earlier ones.
    m_removeWaiters.append(std::move(done));
    switch (m_step) {
    case Step::None:
        // The flag is cleared as it is read, so one leftover table leads to one repair. The
        // waiters are called whatever repair() reports.
        if (std::exchange(m_leftBehind, false))
            return repair([this](bool) { removed(); });
        // The zero timer keeps done() from running inside this call.
        return QTimer::singleShot(0, this, &TransparentRules::removed);
    case Step::Held:
        return QTimer::singleShot(0, this, &TransparentRules::removed);
    case Step::Asking:
        // Still pkexec waiting for a password, or the helper applying: closing its input
        // ends either (pkexec can be killed; the helper, root, removes its table and goes).
        setStep(Step::Removing);
        // If the helper outlives this limit, the timeout goes to removeNow().
        m_deadline.start(kRemoveWithinMs);
        m_helper->closeWriteChannel();
        return m_helper->kill();
    case Step::Applying:
    case Step::Applied:
    case Step::Closing:
    case Step::Closed:
        // Answered in order: an apply or close under way is answered first, then this.
        setStep(Step::Removing);
        // The limit also covers the answer to a request still under way.
        m_deadline.start(kRemoveWithinMs);
        return send(line(vorlune::transparent::kRemove));
    case Step::Removing:
        return;
    }
}

void TransparentRules::removed()
{
    m_deadline.stop();
    // The list is taken out first: a waiter that calls remove() again then adds to a fresh list,
    // not to the one being walked.
    const auto waiters = std::exchange(m_removeWaiters, {});
    for (const auto &done : waiters)
        done();
}

void TransparentRules::removeNow()
{
    QProcess *helper = m_helper;
    const Step was = m_step;
    // Step and pointer are cleared before the wait, because waitForFinished() emits finished()
    // from inside; its handler then just deletes the process and onEnded() does not run.
    setStep(Step::None);
    m_helper = nullptr;
    m_deadline.stop();
    if (!helper || helper->state() == QProcess::NotRunning)
        return;
    // A deliberate end: the table goes, held or not.
    if (m_hold && was != Step::Asking)
        helper->write(line(vorlune::transparent::kRemove) + '\n');
    // By now the helper has been sent a remove if it was told to hold, since the end of its input
    // alone would leave that table closed.
    m_hold = false;
    helper->closeWriteChannel();
    // Blocks for up to 3000 ms, sending what is still buffered meanwhile. A helper that takes
    // longer is logged and not killed.
    if (helper->waitForFinished(kRemoveWithinMs))
        Log::line(was == Step::Held ? QStringLiteral("Transparent mode: the helper ended")
                                    : QStringLiteral("Transparent mode: the table is removed"));
    else
        Log::line(QStringLiteral("Transparent mode: the helper did not end within %1 ms").arg(kRemoveWithinMs));
    // Callers of remove() were waiting for an answer that can no longer arrive through onLine(),
    // so they are released here, even after a timeout.
    if (was == Step::Removing)
        removed();
}

void TransparentRules::repair(std::function<void(bool)> done)
{
    // A local process, not m_helper: m_step stays as it is and no deadline applies, so a password
    // prompt may stay open as long as the user likes.
    auto *helper = new QProcess(this);
    helper->setProgram(pkexec());
    helper->setArguments({helperPath(), text(vorlune::transparent::kRemove), QString::number(::getuid())});
    helper->setStandardInputFile(QProcess::nullDevice());
    // Both handlers hold their own copy of done, and one of them calls it: a failed start brings
    // no finished(), and other errors are skipped here.
    connect(helper, &QProcess::errorOccurred, this, [helper, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        helper->deleteLater();
        Log::line(QStringLiteral("Transparent mode: the table could not be removed, pkexec cannot be run: ") + helper->errorString());
        done(false);
    });
    connect(helper, &QProcess::finished, this, [helper, done](int code, QProcess::ExitStatus status) {
        helper->deleteLater();
        // A crash is tested separately, because the exit code means nothing then.
        const bool ok = status == QProcess::NormalExit && code == 0;
        Log::line(ok ? QStringLiteral("Transparent mode: the table is removed")
                     : QStringLiteral("Transparent mode: the table could not be removed, ") + describe(*helper));
        done(ok);
    });
    helper->start();
}
