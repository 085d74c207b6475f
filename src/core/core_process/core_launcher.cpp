#include "core_launcher.h"

#include "base/log.h"
#include "core_process/assets.h"
#include "core_process/core_exit.h"
#include "core_process/core_staging.h"
#include "core_process/earlier_core.h"
#include "core_process/port_owner.h"

#include <QCoreApplication>
#include <QFuture>
#include <QProcess>
#include <QPromise>
#include <QStringDecoder>
#include <QSysInfo>
#include <QThreadPool>
#include <QTimer>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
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
#elif defined(Q_OS_WIN)
    return isArm64() ? QStringLiteral("assets/v2ray-windows-arm64-v8a/v2ray.exe") : QStringLiteral("assets/v2ray-windows-64/v2ray.exe");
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

QString CoreLauncher::coreDir(QString *error) const
{
    QString passedOver;
    const QString dir = CoreStaging::chooseDir(m_coreDirs.isEmpty() ? CoreStaging::defaultDirs() : m_coreDirs, &passedOver);
    *error = dir.isEmpty() ? QStringLiteral("no private directory to run the core from: ") + passedOver : passedOver;
    return dir;
}

QString CoreLauncher::corePath() const
{
    QString error;
    const QString dir = coreDir(&error);
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/v2ray-core");
}

bool CoreLauncher::isOurCore(qint64 pid, const EarlierCore::Mark &mark) const
{
    const QString exe = PortOwner::executableOf(pid);
    if (!exe.isEmpty() && exe == corePath())
        return true;
    // The launch it recorded, by what stays readable whoever may look.
    return mark.isValid() && EarlierCore::markOf(pid) == mark;
}

QStringList CoreLauncher::coreCommand() const
{
    // The launcher runs the package's copy under this name, with the configuration it reviewed
    // on stdin.
    return m_through.isEmpty() ? QStringList{corePath(), QStringLiteral("run")}
                               : QStringList{QStringLiteral("v2ray-core"), QStringLiteral("-config"), QStringLiteral("stdin:")};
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
        if (!m_stopping.contains(process))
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
    m_stopping.insert(process);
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

void CoreLauncher::stopEarlierCore(qint64 pid, const EarlierCore::Mark &mark, std::function<void(bool)> done)
{
    EarlierCore::stop(this, pid, [this, mark](qint64 p) { return isOurCore(p, mark); }, kKillAfterMs, std::move(done));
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
    // A listener, not a bind, tells: the connection holds the port itself (bound, never
    // listening) so that no other user can take it while the core is away.
    if (!PortOwner::hasListener(port))
        return writeAndStart(launch, config);
    const auto holder = PortOwner::listenerOf(port);
    if (holder && !retried && !holder->exe.isEmpty() && holder->exe == corePath()) {
        Log::line(QStringLiteral("Stopping a V2Ray core left by an earlier run (PID %1)").arg(holder->pid));
        stopEarlierCore(holder->pid, {}, [this, launch, config, port](bool) {
            if (launch == m_launch)
                checkPort(launch, config, port, true);
        });
        return;
    }
    Failure taken{Failure::Kind::PortTaken, QStringLiteral("port %1 is held by another program").arg(port)};
    taken.port = port;
    if (holder) {
        taken.holder = holder->name;
        taken.holderPid = holder->pid;
        taken.detail = QStringLiteral("port %1 is held by %2 (PID %3, %4)").arg(port).arg(holder->name).arg(holder->pid).arg(holder->exe);
    }
    fail(launch, taken);
}

void CoreLauncher::writeAndStart(int launch, const QString &config)
{
    QString error;
    const QString dir = coreDir(&error);
    if (dir.isEmpty())
        return fail(launch, {Failure::Kind::NoCoreDirectory, error});
    if (!error.isEmpty())
        Log::line(QStringLiteral("V2Ray core directory: passed over ") + error);
    const QString coreAsset = Assets::path(coreAssetKey());
    const QString geositeAsset = Assets::path(kGeositeKey);
    const QByteArray bytes = config.toUtf8();
    // Off the UI thread, so the window never waits for the 15 MB copy.
    auto promise = std::make_shared<QPromise<std::optional<Failure>>>();
    QFuture<std::optional<Failure>> staged = promise->future();
    QThreadPool::globalInstance()->start([promise, coreAsset, geositeAsset, dir, bytes] {
        promise->start();
        promise->addResult(CoreStaging::stage(coreAsset, geositeAsset, dir, bytes));
        promise->finish();
    });
    // Back on this thread: the core must be started from it (see start()).
    staged.then(this, [this, launch, dir](const std::optional<Failure> &failure) {
        if (failure)
            return fail(launch, *failure);
        Log::line(QStringLiteral(">>>>>>>>>>>>>>>temp dir>>>>>") + dir + QStringLiteral("/v2ray-core"));
        Log::line(QStringLiteral(">>>>>>>>>>>>>>>config flie dir>>>>>") + dir + QStringLiteral("/config.json"));
        if (launch == m_launch)
            start(launch, dir, dir + QStringLiteral("/v2ray-core"));
    });
}

void CoreLauncher::start(int launch, const QString &dir, const QString &corePath)
{
    auto *process = new QProcess(this);
    if (m_through.isEmpty()) {
        process->setProgram(corePath);
        process->setArguments({QStringLiteral("run")});
    } else {
        process->setProgram(m_through);
        // It runs the package's own copy of the core, never the user's staged one, with the
        // working directory's config.json as it reviewed it.
        process->setArguments({QString::number(QCoreApplication::applicationPid())});
    }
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
        fail(launch, {Failure::Kind::CoreCannotStart, QStringLiteral("the core cannot start: ") + process->errorString()});
    });
    connect(process, &QProcess::finished, this,
            [this, process, readOutput, readErrors, recent](int exitCode, QProcess::ExitStatus status) {
                readOutput();
                readErrors();
                const int code = status == QProcess::CrashExit ? -exitCode : exitCode;
                Log::line(QStringLiteral("Exit code: ") + QString::number(code));
                process->deleteLater();
                if (m_stopping.remove(process) || process != m_current)
                    return; // a core that was stopped on purpose
                m_current = nullptr;
                emit exited(code, CoreExit::failure(status, exitCode, *recent));
            });
    process->start();
}

void CoreLauncher::fail(int launch, const Failure &why)
{
    if (launch != m_launch)
        return;
    ++m_launch;
    Log::line(QStringLiteral("V2Ray core launch failed: ") + why.detail);
    emit launchFailed(why);
}
