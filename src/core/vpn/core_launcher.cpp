#include "core_launcher.h"

#include "utils/log.h"
#include "utils/private_dir.h"
#include "vpn/assets.h"
#include "vpn/port_owner.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QProcess>
#include <QPromise>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QSysInfo>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/statvfs.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <QSocketNotifier>
#include <sys/prctl.h>
#if __has_include(<sys/pidfd.h>)
extern "C" { // glibc 2.36 declares these without C linkage
#include <sys/pidfd.h>
}
#define VORLUNE_PIDFD_WRAPPERS 1
#else
#include <sys/syscall.h>
#endif
#endif

const QString CoreLauncher::kGeositeKey = QStringLiteral("assets/v2ray-macos-arm64-v8a/geosite.dat");

namespace {

const QString kPidPrefix = QStringLiteral(">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>process_ID: ");
const QString kOutputPrefix = QStringLiteral(">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>Output: ");
const QString kErrorPrefix = QStringLiteral(">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>Error: ");

[[maybe_unused]] bool isArm64()
{
    return QSysInfo::currentCpuArchitecture() == QLatin1String("arm64");
}

// What a launch puts beside the core; staged on a worker thread, so the window never waits for
// the 15 MB copy.
struct Staged
{
    QString notice; // empty when everything is in place
    QString detail;
};

// Written to a temporary file beside the target and renamed over it: a core still running from
// an earlier connect keeps its old copy (writing into it fails with "Text file busy"), and nobody
// ever sees half a file. No fsync: the files are written anew on every launch, so one torn by a
// power loss is simply written again.
bool replaceFile(const QString &path, const std::function<bool(const QString &tmp)> &write, QString *error)
{
    const QString tmp = path + QStringLiteral(".part");
    QFile::remove(tmp);
    bool ok = write(tmp);
#ifdef Q_OS_UNIX
    ok = ok && ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) == 0;
#else
    ok = ok && (!QFile::exists(path) || QFile::remove(path)) && QFile::rename(tmp, path);
#endif
    if (!ok) {
        *error = QStringLiteral("cannot write ") + path + QStringLiteral(": ") + qt_error_string(errno);
        QFile::remove(tmp);
    }
    return ok;
}

bool copyFile(const QString &from, const QString &to, QFile::Permissions extra, QString *error)
{
    return replaceFile(to, [&](const QString &tmp) {
        return QFile::copy(from, tmp) && QFile::setPermissions(tmp, QFile::permissions(tmp) | extra);
    }, error);
}

// The executable bits "chmod +x" would give: the launch runs the core, never a shell.
constexpr QFile::Permissions kExecutable = QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;

Staged stage(const QString &coreAsset, const QString &geositeAsset, const QString &dir, const QByteArray &config)
{
    static const QString writeNotice = QStringLiteral("无法写入加速器核心文件");
    if (!QFile::exists(coreAsset))
        return {QStringLiteral("找不到加速器核心"), QStringLiteral("no asset ") + coreAsset};
    QString error;
    if (!copyFile(coreAsset, dir + QStringLiteral("/v2ray-core"), kExecutable, &error))
        return {writeNotice, error};
    if (!QFile::exists(geositeAsset))
        return {QStringLiteral("找不到加速器核心的数据文件"), QStringLiteral("no asset ") + geositeAsset};
    if (!copyFile(geositeAsset, dir + QStringLiteral("/geosite.dat"), {}, &error))
        return {writeNotice, error};
    const bool written = replaceFile(dir + QStringLiteral("/config.json"), [&](const QString &tmp) {
        QFile file(tmp);
        return file.open(QIODevice::WriteOnly) && file.write(config) == config.size()
               && file.setPermissions(file.permissions() | kExecutable);
    }, &error);
    if (!written)
        return {writeNotice, error};
    return {};
}

struct Reason
{
    QString notice;
    QString detail;
};

Reason exitReason(QProcess::ExitStatus status, int exitCode, const QString &output)
{
    if (status == QProcess::CrashExit)
        return {QStringLiteral("加速器核心意外终止"),
                QStringLiteral("the V2Ray core was killed or crashed (signal %1)").arg(exitCode)};

    static const QRegularExpression portInUse(QStringLiteral("listen tcp (\\S+):(\\d+): bind: address already in use"));
    static const QRegularExpression startFailure(QStringLiteral("^Failed to start.*$"),
                                                 QRegularExpression::MultilineOption);
    Reason r;
    r.notice = exitCode == 0 ? QStringLiteral("加速器核心已停止运行")
                             : QStringLiteral("加速器核心已停止运行（退出码 %1）").arg(exitCode);
    r.detail = exitCode == 0 ? QStringLiteral("the V2Ray core stopped")
                             : QStringLiteral("the V2Ray core stopped with exit code %1").arg(exitCode);
    if (const auto m = portInUse.match(output); m.hasMatch()) {
        r.notice = QStringLiteral("端口 %1 已被其他程序占用").arg(m.captured(2));
        r.detail += QStringLiteral(": %1:%2 is already in use").arg(m.captured(1), m.captured(2));
    } else if (output.contains(QLatin1String("address already in use"))) {
        r.notice = QStringLiteral("加速器核心的端口已被其他程序占用");
        r.detail += QStringLiteral(": a port it listens on is already in use");
    } else if (const auto m = startFailure.match(output); m.hasMatch()) {
        r.detail += QStringLiteral(": ") + m.captured().trimmed();
    }
    return r;
}

#ifdef Q_OS_LINUX
int openPidfd(qint64 pid)
{
#ifdef VORLUNE_PIDFD_WRAPPERS
    return ::pidfd_open(pid_t(pid), 0);
#else
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#endif
}

bool signalPidfd(int fd, int signal)
{
#ifdef VORLUNE_PIDFD_WRAPPERS
    return ::pidfd_send_signal(fd, signal, nullptr, 0) == 0;
#else
    return ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0;
#endif
}

// A process that is not our child, held by its pidfd until it has ended (the fd turns readable
// then): SIGKILL when it is still there kKillAfterMs after the SIGTERM, given up after twice that.
class HeldProcess : public QObject
{
public:
    HeldProcess(int pidfd, std::function<void(bool gone)> done, QObject *parent)
        : QObject(parent), m_fd(pidfd), m_ended(pidfd, QSocketNotifier::Read), m_done(std::move(done))
    {
        connect(&m_ended, &QSocketNotifier::activated, this, [this] { finish(true); });
        QTimer::singleShot(CoreLauncher::kKillAfterMs, this, [this] { signalPidfd(m_fd, SIGKILL); });
        QTimer::singleShot(2 * CoreLauncher::kKillAfterMs, this, [this] { finish(false); });
    }
    ~HeldProcess() override
    {
        m_ended.setEnabled(false);
        ::close(m_fd);
    }

private:
    void finish(bool gone)
    {
        m_ended.setEnabled(false);
        deleteLater();
        if (auto done = std::exchange(m_done, {}))
            done(gone);
    }

    int m_fd;
    QSocketNotifier m_ended;
    std::function<void(bool)> m_done;
};
#endif

// SIGTERM where there are signals; true when it was delivered.
bool terminate(QProcess *process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return false;
#ifdef Q_OS_UNIX
    return ::kill(pid_t(process->processId()), SIGTERM) == 0;
#else
    process->terminate();
    return true;
#endif
}

}

CoreLauncher::CoreLauncher(QObject *parent)
    : QObject(parent)
{
    // started() then works across queued connections and in signal spies.
    qRegisterMetaType<QProcess *>();
}

CoreLauncher::~CoreLauncher()
{
    stopNow(); // our cores end with us
}

void CoreLauncher::stopNow()
{
    // Stop listening to them first: nobody is left to hear how they ended.
    const auto processes = findChildren<QProcess *>(Qt::FindDirectChildrenOnly);
    for (QProcess *process : processes) {
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
}

QString CoreLauncher::coreAssetKey()
{
#if defined(Q_OS_MACOS)
    return isArm64() ? QStringLiteral("assets/v2ray-macos-arm64-v8a/v2ray") : QStringLiteral("assets/v2ray-macos-64/v2ray");
#elif defined(Q_OS_LINUX)
    return isArm64() ? QStringLiteral("assets/v2ray-linux-arm64-v8a/v2ray") : QStringLiteral("assets/v2ray-linux-64/v2ray");
#else
    return QStringLiteral("assets/v2ray-macos-arm64-v8a/v2ray");
#endif
}

void CoreLauncher::setCoreDirs(const QStringList &dirs)
{
    m_coreDirs = dirs;
}

void CoreLauncher::setTempDir(const QString &dir)
{
    setCoreDirs({dir + QStringLiteral("/vorlune")});
}

QStringList CoreLauncher::defaultCoreDirs()
{
#ifdef Q_OS_UNIX
    // Both are the user's own by construction; the shared /tmp is not: another user could make
    // our directory there first, and it may be mounted noexec.
    QStringList dirs;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        dirs << runtime + QStringLiteral("/vorlune");
    dirs << QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/core");
    return dirs;
#else
    return {QDir::tempPath()};
#endif
}

QString CoreLauncher::coreDir(QString *error) const
{
    QStringList passedOver;
    for (const QString &dir : m_coreDirs.isEmpty() ? defaultCoreDirs() : m_coreDirs) {
        QString why;
        if (!PrivateDir::make(dir, &why)) {
            passedOver << why;
            continue;
        }
#ifdef ST_NOEXEC
        struct statvfs fs;
        if (::statvfs(QFile::encodeName(dir).constData(), &fs) == 0 && (fs.f_flag & ST_NOEXEC)) {
            passedOver << dir + QStringLiteral(" is on a file system mounted noexec");
            continue;
        }
#endif
        *error = passedOver.join(QStringLiteral("; "));
        return dir;
    }
    *error = QStringLiteral("no private directory to run the core from: ") + passedOver.join(QStringLiteral("; "));
    return {};
}

QString CoreLauncher::corePath() const
{
    QString error;
    const QString dir = coreDir(&error);
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/v2ray-core");
}

bool CoreLauncher::isOurCore(qint64 pid) const
{
    const QString exe = PortOwner::executableOf(pid);
    return !exe.isEmpty() && exe == corePath();
}

bool CoreLauncher::isRunning() const
{
    const auto processes = findChildren<QProcess *>(Qt::FindDirectChildrenOnly);
    return std::any_of(processes.begin(), processes.end(),
                       [](const QProcess *p) { return p->state() != QProcess::NotRunning; });
}

bool CoreLauncher::stop()
{
    ++m_launch; // whatever the current launch still does, it does for nobody
    return signalToStop(std::exchange(m_current, nullptr));
}

void CoreLauncher::stopAll(std::function<void()> done)
{
    stop();
    QTimer::singleShot(0, this, [this, done] { waitForCores(done); });
}

void CoreLauncher::waitForCores(std::function<void()> done)
{
    const auto processes = findChildren<QProcess *>(Qt::FindDirectChildrenOnly);
    for (QProcess *process : processes) {
        if (process->state() == QProcess::NotRunning)
            continue;
        // A core that was never signalled (it started after a stop) is signalled now.
        if (!process->property("stopping").toBool())
            signalToStop(process);
        connect(process, &QProcess::stateChanged, this, [this, done] { waitForCores(done); },
                Qt::ConnectionType(Qt::SingleShotConnection | Qt::QueuedConnection));
        return;
    }
    done();
}

bool CoreLauncher::signalToStop(QProcess *process)
{
    if (!process)
        return false;
    process->setProperty("stopping", true);
    const bool delivered = terminate(process);
    if (delivered) {
        QPointer<QProcess> lingering(process);
        QTimer::singleShot(kKillAfterMs, this, [lingering] {
            if (lingering && lingering->state() != QProcess::NotRunning)
                lingering->kill();
        });
    }
    return delivered;
}

void CoreLauncher::stopEarlierCore(qint64 pid, std::function<void(bool)> done)
{
#ifdef Q_OS_LINUX
    // Held before it is looked at: the executable checked below and the signals sent later then
    // concern one process, even when it ends meanwhile and its pid goes to another program.
    const int fd = pid > 0 ? openPidfd(pid) : -1;
    if (const int error = errno; fd < 0 && pid > 0 && error != ESRCH)
        Log::line(QStringLiteral("Cannot hold PID %1 to stop it: %2").arg(pid).arg(qt_error_string(error)));
    if (fd < 0 || !isOurCore(pid)) {
        if (fd >= 0)
            ::close(fd);
        QTimer::singleShot(0, this, [done] { done(false); });
        return;
    }
    if (!signalPidfd(fd, SIGTERM)) {
        const bool gone = errno == ESRCH; // it ended before the signal came
        ::close(fd);
        QTimer::singleShot(0, this, [done, gone] { done(gone); });
        return;
    }
    new HeldProcess(fd, std::move(done), this);
#else
    Q_UNUSED(pid);
    QTimer::singleShot(0, this, [done] { done(false); });
#endif
}

void CoreLauncher::executeV2RayCore(const QString &config, quint16 socksPort)
{
    stop();
    const int launch = m_launch;
#ifdef Q_OS_MACOS
    Log::line(QStringLiteral("Current macOS architecture>>>>>>>>>>>>>>>>>>>>>>>: ")
              + (isArm64() ? QStringLiteral("arm64") : QStringLiteral("x64")));
#else
    Log::line(QStringLiteral("Not running on macOS"));
#endif
    QTimer::singleShot(0, this, [this, launch, config, socksPort] {
        waitForCores([this, launch, config, socksPort] {
            if (launch == m_launch)
                checkPort(launch, config, socksPort, false);
        });
    });
}

void CoreLauncher::checkPort(int launch, const QString &config, quint16 port, bool retried)
{
    if (PortOwner::canBind(port))
        return writeAndStart(launch, config);
    const auto holder = PortOwner::listenerOf(port);
    if (holder && !retried && !holder->exe.isEmpty() && holder->exe == corePath()) {
        Log::line(QStringLiteral("Stopping a V2Ray core left by an earlier run (PID %1)").arg(holder->pid));
        stopEarlierCore(holder->pid, [this, launch, config, port](bool) {
            if (launch == m_launch)
                checkPort(launch, config, port, true);
        });
        return;
    }
    if (holder)
        return fail(launch, QStringLiteral("端口 %1 已被 %2（PID %3）占用").arg(port).arg(holder->name).arg(holder->pid),
                    QStringLiteral("port %1 is held by %2 (PID %3, %4)").arg(port).arg(holder->name).arg(holder->pid).arg(holder->exe));
    fail(launch, QStringLiteral("端口 %1 已被其他程序占用").arg(port), QStringLiteral("port %1 is held by another program").arg(port));
}

void CoreLauncher::writeAndStart(int launch, const QString &config)
{
    QString error;
    const QString dir = coreDir(&error);
    if (dir.isEmpty())
        return fail(launch, QStringLiteral("无法准备加速器核心的运行目录"), error);
    if (!error.isEmpty())
        Log::line(QStringLiteral("V2Ray core directory: passed over ") + error);
    const QString coreAsset = Assets::path(coreAssetKey());
    const QString geositeAsset = Assets::path(kGeositeKey);
    const QByteArray bytes = config.toUtf8();
    auto promise = std::make_shared<QPromise<Staged>>();
    QFuture<Staged> staged = promise->future();
    QThreadPool::globalInstance()->start([promise, coreAsset, geositeAsset, dir, bytes] {
        promise->start();
        promise->addResult(stage(coreAsset, geositeAsset, dir, bytes));
        promise->finish();
    });
    // Back on this thread: the core must be started from it (see start()).
    staged.then(this, [this, launch, dir](const Staged &result) {
        if (!result.notice.isEmpty())
            return fail(launch, result.notice, result.detail);
        Log::line(QStringLiteral(">>>>>>>>>>>>>>>temp dir>>>>>") + dir + QStringLiteral("/v2ray-core"));
        Log::line(QStringLiteral(">>>>>>>>>>>>>>>config flie dir>>>>>") + dir + QStringLiteral("/config.json"));
        if (launch == m_launch)
            start(launch, dir, dir + QStringLiteral("/v2ray-core"));
    });
}

void CoreLauncher::start(int launch, const QString &dir, const QString &corePath)
{
    auto *process = new QProcess(this);
    process->setProgram(corePath);
    process->setArguments({QStringLiteral("run")});
    // Debian's core prefers a config.json in its working directory to the one beside it.
    process->setWorkingDirectory(dir);
    // Without a config file the core would wait for one on stdin; nothing is ever sent there.
    process->setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_LINUX
    // The core ends with the client even when the client is killed outright. The signal comes
    // when the forking thread ends: cores are always started from the UI thread.
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1); // the client died before the line above took effect
    });
#endif

    auto outDecoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
    auto errDecoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
    auto recent = std::make_shared<QString>(); // the last output, to tell why the core ended
    auto remember = [recent](const QString &text) {
        recent->append(text);
        if (recent->size() > 8192)
            recent->remove(0, recent->size() - 8192);
    };
    // Chunks may split a character; the decoders carry the rest over to the next one.
    auto readOutput = [process, outDecoder, remember] {
        const QByteArray bytes = process->readAllStandardOutput();
        const QString text = (*outDecoder)(bytes);
        if (outDecoder->hasError()) {
            outDecoder->resetState();
            Log::line(QStringLiteral("V2Ray core output is not UTF-8, %1 bytes left out").arg(bytes.size()));
        } else if (!text.isEmpty()) {
            remember(text);
            Log::line(kOutputPrefix + text);
        }
    };
    // Read so a full pipe cannot stall the core; it tells why it failed here.
    auto readErrors = [process, errDecoder, remember] {
        const QString text = (*errDecoder)(process->readAllStandardError());
        if (!text.isEmpty()) {
            remember(text);
            Log::line(kErrorPrefix + text);
        }
    };
    connect(process, &QProcess::readyReadStandardOutput, this, readOutput);
    connect(process, &QProcess::readyReadStandardError, this, readErrors);

    connect(process, &QProcess::started, this, [this, launch, process] {
        Log::line(kPidPrefix + QString::number(process->processId()));
        if (launch != m_launch) {
            signalToStop(process); // stopped while it was starting
            return;
        }
        m_current = process;
        emit started(process);
    });
    connect(process, &QProcess::errorOccurred, this, [this, launch, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // finished() follows
        process->deleteLater();
        fail(launch, QStringLiteral("加速器核心无法启动"), QStringLiteral("the core cannot start: ") + process->errorString());
    });
    connect(process, &QProcess::finished, this,
            [this, process, readOutput, readErrors, recent](int exitCode, QProcess::ExitStatus status) {
                readOutput();
                readErrors();
                const int code = status == QProcess::CrashExit ? -exitCode : exitCode;
                Log::line(QStringLiteral("Exit code: ") + QString::number(code));
                process->deleteLater();
                if (process != m_current)
                    return; // a core that was stopped on purpose
                m_current = nullptr;
                const Reason why = exitReason(status, exitCode, *recent);
                emit exited(code, why.notice, why.detail);
            });
    process->start();
}

void CoreLauncher::fail(int launch, const QString &notice, const QString &detail)
{
    if (launch != m_launch)
        return;
    ++m_launch;
    Log::line(QStringLiteral("V2Ray core launch failed: ") + detail);
    emit launchFailed(notice, detail);
}
