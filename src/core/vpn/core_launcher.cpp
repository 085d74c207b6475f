#include "core_launcher.h"

#include "utils/log.h"
#include "vpn/assets.h"
#include "vpn/command.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QSysInfo>

#include <memory>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#define VORLUNE_SHARED_TEMP_DIR 1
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

// Renamed over the target from a temporary file beside it: a core still running from an
// earlier connect keeps its old copy (writing into it fails with "Text file busy"), and
// nobody ever sees half a file.
bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    *error = QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString();
    return false;
}

QString exitReason(QProcess::ExitStatus status, int exitCode, const QString &output)
{
    if (status == QProcess::CrashExit)
        return QStringLiteral("the V2Ray core was killed or crashed (signal %1)").arg(exitCode);

    static const QRegularExpression portInUse(QStringLiteral("listen tcp (\\S+): bind: address already in use"));
    static const QRegularExpression startFailure(QStringLiteral("^Failed to start.*$"),
                                                 QRegularExpression::MultilineOption);
    QString reason = exitCode == 0 ? QStringLiteral("the V2Ray core stopped")
                                   : QStringLiteral("the V2Ray core stopped with exit code %1").arg(exitCode);
    if (const auto m = portInUse.match(output); m.hasMatch())
        reason += QStringLiteral(": %1 is already in use").arg(m.captured(1));
    else if (output.contains(QLatin1String("address already in use")))
        reason += QStringLiteral(": a port it listens on is already in use");
    else if (const auto m = startFailure.match(output); m.hasMatch())
        reason += QStringLiteral(": ") + m.captured().trimmed();
    return reason;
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
    // Our cores end with us. Stop listening to them first: this object is half gone.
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

void CoreLauncher::setTempDir(const QString &dir)
{
    _tempDir = dir;
}

QString CoreLauncher::coreDir(QString *error) const
{
    const QString base = _tempDir.isEmpty() ? QDir::tempPath() : _tempDir;
#ifdef VORLUNE_SHARED_TEMP_DIR
    // /tmp is shared: another user could plant or swap the executable we are about to run.
    const uid_t uid = ::geteuid();
    const QString dir = base + QStringLiteral("/vorlune-") + QString::number(uid);
    const QByteArray path = QFile::encodeName(dir);
    struct stat st;
    if ((::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) || ::lstat(path.constData(), &st) != 0) {
        *error = QStringLiteral("cannot create ") + dir + QStringLiteral(": ") + qt_error_string(errno);
        return {};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) {
        *error = dir + QStringLiteral(" is not a directory only this user can use");
        return {};
    }
    return dir;
#else
    // The per-user temporary directory already is private.
    Q_UNUSED(error);
    return base;
#endif
}

void CoreLauncher::executeV2RayCore(const QString &config)
{
#ifdef Q_OS_MACOS
    Log::line(QStringLiteral("Current macOS architecture>>>>>>>>>>>>>>>>>>>>>>>: ")
              + (isArm64() ? QStringLiteral("arm64") : QStringLiteral("x64")));
#else
    Log::line(QStringLiteral("Not running on macOS"));
#endif
    const QString coreKey = coreAssetKey();
    const auto core = Assets::load(coreKey);
    if (!core)
        return fail(QStringLiteral("no asset ") + coreKey);

    QString error;
    const QString dir = coreDir(&error);
    if (dir.isEmpty())
        return fail(error);
    const QString corePath = dir + QStringLiteral("/v2ray-core");
    if (!writeFile(corePath, *core, &error))
        return fail(error);
    Log::line(QStringLiteral(">>>>>>>>>>>>>>>temp dir>>>>>") + corePath);

    const auto geosite = Assets::load(kGeositeKey);
    if (!geosite)
        return fail(QStringLiteral("no asset ") + kGeositeKey);
    if (!writeFile(dir + QStringLiteral("/geosite.dat"), *geosite, &error))
        return fail(error);

    const QString configPath = dir + QStringLiteral("/config.json");
    if (!writeFile(configPath, config.toUtf8(), &error))
        return fail(error);
    Log::line(QStringLiteral(">>>>>>>>>>>>>>>config flie dir>>>>>") + configPath);

#ifdef Q_OS_WIN
    start(dir, corePath);
#else
    // Start only when both have ended; their results tell nothing a failed start would not.
    auto pending = std::make_shared<int>(2);
    auto chmodEnded = [this, pending, dir, corePath](const CommandResult &) {
        if (--*pending == 0)
            start(dir, corePath);
    };
    runCommand(this, QStringLiteral("chmod"), {QStringLiteral("+x"), corePath}, chmodEnded);
    runCommand(this, QStringLiteral("chmod"), {QStringLiteral("+x"), configPath}, chmodEnded);
#endif
}

void CoreLauncher::start(const QString &dir, const QString &corePath)
{
    auto *process = new QProcess(this);
    process->setProgram(corePath);
    process->setArguments({QStringLiteral("run")});
    // Debian's core prefers a config.json in its working directory to the one beside it.
    process->setWorkingDirectory(dir);
    // Without a config file the core would wait for one on stdin; nothing is ever sent there.
    process->setStandardInputFile(QProcess::nullDevice());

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

    connect(process, &QProcess::started, this, [this, process] {
        Log::line(kPidPrefix + QString::number(process->processId()));
        emit started(process);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // finished() follows
        process->deleteLater();
        fail(QStringLiteral("the core cannot start: ") + process->errorString());
    });
    connect(process, &QProcess::finished, this,
            [this, process, readOutput, readErrors, recent](int exitCode, QProcess::ExitStatus status) {
                readOutput();
                readErrors();
                const int code = status == QProcess::CrashExit ? -exitCode : exitCode;
                Log::line(QStringLiteral("Exit code: ") + QString::number(code));
                emit exited(code, exitReason(status, exitCode, *recent));
                process->deleteLater();
            });
    process->start();
}

void CoreLauncher::fail(const QString &reason)
{
    Log::line(QStringLiteral("V2Ray core launch failed: ") + reason);
    emit launchFailed(reason);
}
