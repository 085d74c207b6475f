#include "core_staging.h"

#include "base/private_dir.h"
#include "base/boot_id.h"
#include "base/safe_write.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/statvfs.h>
#endif

namespace {
// The executable bits "chmod +x" would give: the launch runs the core, never a shell.
constexpr QFile::Permissions kExecutable = QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;

// The pairs of asset and staged copy found equal byte for byte, by what the kernel keeps of
// each file: a write, a rename over it or a change of mode gives a file a new change time or
// inode, and nobody can set a change time back. Comparing the 15 MB core again costs 15-25 ms of
// every connect. Kept in the private directory for this boot only: a copy torn by a power loss
// may keep its stamps.
class Record
{
public:
    explicit Record(const QString &dir)
        : m_path(dir + QStringLiteral("/staged-check"))
    {
#ifdef Q_OS_LINUX
        m_boot = BootId::current().toLatin1();
        QFile file(m_path);
        if (m_boot.isEmpty() || !file.open(QIODevice::ReadOnly) || file.readLine().trimmed() != m_boot)
            return;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            const qsizetype space = line.indexOf(' ');
            if (space > 0)
                m_pairs.insert(line.left(space), line.mid(space + 1));
        }
#endif
    }

#ifdef Q_OS_LINUX
    static QByteArray stamp(const struct stat &st)
    {
        QByteArray text;
        for (qlonglong n : {qlonglong(st.st_dev), qlonglong(st.st_ino), qlonglong(st.st_size), qlonglong(st.st_mtim.tv_sec),
                            qlonglong(st.st_mtim.tv_nsec), qlonglong(st.st_ctim.tv_sec), qlonglong(st.st_ctim.tv_nsec)})
            text += QByteArray::number(n) + ':';
        return text;
    }

    // The kernel stamps change times from a coarse clock: a change in the same tick as the
    // comparison could keep the stamp. One well in the past cannot be matched by a later change.
    static bool settled(const struct stat &st)
    {
        return qint64(st.st_ctim.tv_sec) * 1000 + st.st_ctim.tv_nsec / 1000000 < QDateTime::currentMSecsSinceEpoch() - 1000;
    }
#endif

    bool vouches(const QByteArray &name, const QByteArray &pair) const { return !m_boot.isEmpty() && m_pairs.value(name) == pair; }
    void found(const QByteArray &name, const QByteArray &pair)
    {
        if (m_boot.isEmpty() || m_pairs.value(name) == pair)
            return;
        m_pairs.insert(name, pair);
        m_changed = true;
    }
    // Lost or torn, it only costs the next connect a comparison.
    void save() const
    {
        if (!m_changed)
            return;
        QByteArray text = m_boot + '\n';
        for (auto it = m_pairs.cbegin(); it != m_pairs.cend(); ++it)
            text += it.key() + ' ' + it.value() + '\n';
        QString ignored;
        SafeWrite::write(m_path, text, SafeWrite::Durability::Rewritten, &ignored);
    }

private:
    QString m_path;
    QByteArray m_boot; // empty: no record is kept
    QHash<QByteArray, QByteArray> m_pairs;
    bool m_changed = false;
};

// Whether the copy a launch left is still the asset byte for byte, a plain file with the bits it
// needs and no other name: then writing 15 MB again changes nothing. The directory is private,
// so nobody else can change it between this check and the start.
bool stillStaged(const QString &asset, const QString &staged, QFile::Permissions extra, [[maybe_unused]] Record &record)
{
    QByteArray pair;
    const QByteArray name = QFile::encodeName(QFileInfo(staged).fileName());
#ifdef Q_OS_UNIX
    struct stat st;
    if (::lstat(QFile::encodeName(staged).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return false;
#endif
#ifdef Q_OS_LINUX
    struct stat at;
    if (::stat(QFile::encodeName(asset).constData(), &at) != 0)
        return false;
    pair = Record::stamp(at) + ' ' + Record::stamp(st);
    // Recorded only after every check below passed; a change of mode since changes the stamp.
    if (record.vouches(name, pair))
        return true;
#endif
    QFile from(asset);
    QFile copy(staged);
    if ((copy.permissions() & extra) != extra || !from.open(QIODevice::ReadOnly) || !copy.open(QIODevice::ReadOnly)
        || from.size() != copy.size())
        return false;
    if (from.size() > 0) {
        const uchar *a = from.map(0, from.size());
        const uchar *b = copy.map(0, copy.size());
        if (!a || !b || std::memcmp(a, b, size_t(from.size())) != 0)
            return false;
    }
#ifdef Q_OS_LINUX
    if (Record::settled(at) && Record::settled(st))
        record.found(name, pair);
#endif
    return true;
}

bool stageCopy(const QString &asset, const QString &staged, QString *error, Record &record, QFile::Permissions extra = {})
{
    return stillStaged(asset, staged, extra, record) || SafeWrite::copy(asset, staged, error, extra);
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
    Record record(dir);
    if (!stageCopy(coreAsset, dir + QStringLiteral("/v2ray-core"), &error, record, kExecutable))
        return Failure{Failure::Kind::CoreNotWritten, error};
    if (!QFile::exists(geositeAsset))
        return Failure{Failure::Kind::CoreDataMissing, QStringLiteral("no asset ") + geositeAsset};
    if (!stageCopy(geositeAsset, dir + QStringLiteral("/geosite.dat"), &error, record))
        return Failure{Failure::Kind::CoreNotWritten, error};
    record.save();
    if (!SafeWrite::write(dir + QStringLiteral("/config.json"), config, SafeWrite::Durability::Rewritten, &error, kExecutable))
        return Failure{Failure::Kind::CoreNotWritten, error};
    return std::nullopt;
}
