#include "core_staging.h"

#include "base/private_dir.h"
#include "vpn/safe_write.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/statvfs.h>
#endif

namespace {
// The executable bits "chmod +x" would give: the launch runs the core, never a shell.
constexpr QFile::Permissions kExecutable = QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;

// Whether the copy a launch left is still the asset byte for byte, a plain file with the bits it
// needs and no other name: then writing 15 MB again changes nothing. The directory is private,
// so nobody else can change it between this check and the start.
bool stillStaged(const QString &asset, const QString &staged, QFile::Permissions extra)
{
#ifdef Q_OS_UNIX
    struct stat st;
    if (::lstat(QFile::encodeName(staged).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return false;
#endif
    QFile from(asset);
    QFile copy(staged);
    if ((copy.permissions() & extra) != extra || !from.open(QIODevice::ReadOnly) || !copy.open(QIODevice::ReadOnly)
        || from.size() != copy.size())
        return false;
    if (from.size() == 0)
        return true;
    const uchar *a = from.map(0, from.size());
    const uchar *b = copy.map(0, copy.size());
    return a && b && std::memcmp(a, b, size_t(from.size())) == 0;
}

bool stageCopy(const QString &asset, const QString &staged, QString *error, QFile::Permissions extra = {})
{
    return stillStaged(asset, staged, extra) || SafeWrite::copy(asset, staged, error, extra);
}
}

QStringList CoreStaging::defaultDirs()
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

QString CoreStaging::chooseDir(const QStringList &candidates, QString *passedOver)
{
    return PrivateDir::first(candidates, passedOver, [](const QString &dir) -> QString {
#ifdef ST_NOEXEC
        struct statvfs fs;
        if (::statvfs(QFile::encodeName(dir).constData(), &fs) == 0 && (fs.f_flag & ST_NOEXEC))
            return dir + QStringLiteral(" is on a file system mounted noexec");
#else
        Q_UNUSED(dir);
#endif
        return QString();
    });
}

std::optional<Failure> CoreStaging::stage(const QString &coreAsset, const QString &geositeAsset, const QString &dir,
                                          const QByteArray &config)
{
    if (!QFile::exists(coreAsset))
        return Failure{Failure::Kind::CoreMissing, QStringLiteral("no asset ") + coreAsset};
    QString error;
    if (!stageCopy(coreAsset, dir + QStringLiteral("/v2ray-core"), &error, kExecutable))
        return Failure{Failure::Kind::CoreNotWritten, error};
    if (!QFile::exists(geositeAsset))
        return Failure{Failure::Kind::CoreDataMissing, QStringLiteral("no asset ") + geositeAsset};
    if (!stageCopy(geositeAsset, dir + QStringLiteral("/geosite.dat"), &error))
        return Failure{Failure::Kind::CoreNotWritten, error};
    if (!SafeWrite::write(dir + QStringLiteral("/config.json"), config, SafeWrite::Durability::Rewritten, &error, kExecutable))
        return Failure{Failure::Kind::CoreNotWritten, error};
    return std::nullopt;
}
