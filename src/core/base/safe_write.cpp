#include "safe_write.h"

#include <cerrno>
#include <functional>

#ifdef Q_OS_UNIX
#include <cstdio>
#include <unistd.h>
#endif

namespace {

bool replace(const QString &path, const std::function<bool(const QString &tmp)> &fill, QString *error)
{
    const QString tmp = path + QStringLiteral(".part");
    QFile::remove(tmp);
    bool ok = fill(tmp);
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

}

bool SafeWrite::write(const QString &path, const QByteArray &bytes, Durability durability, QString *error,
                      QFile::Permissions extra)
{
    return replace(path, [&](const QString &tmp) {
        QFile file(tmp);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
            return false;
        if (extra && !file.setPermissions(file.permissions() | extra))
            return false;
#ifdef Q_OS_UNIX
        if (durability == Durability::Kept && ::fdatasync(file.handle()) != 0)
            return false;
#else
        Q_UNUSED(durability);
#endif
        return true;
    }, error);
}

namespace {
// In the kernel where it can (no trip through this process), else through a buffer.
bool copyBytes(QFile &in, QFile &out)
{
#ifdef Q_OS_LINUX
    qint64 left = in.size();
    bool moved = false;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(in.handle(), nullptr, out.handle(), nullptr, size_t(left), 0);
        if (n <= 0) {
            if (moved || n == 0)
                return false;
            break; // not on this file system: the buffer below, from the start
        }
        moved = true;
        left -= n;
    }
    if (left == 0)
        return true;
#endif
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n <= 0)
            return n == 0 && out.flush();
        if (out.write(buffer.constData(), n) != n)
            return false;
    }
}
}

bool SafeWrite::copy(const QString &from, const QString &to, QString *error, QFile::Permissions extra)
{
    return replace(to, [&](const QString &tmp) {
        // Not synced, unlike QFile::copy, which waits for all of the 15 MB core to reach the disk:
        // the staged copy is compared with its source before it is used again.
        QFile in(from);
        QFile out(tmp);
        return in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly) && copyBytes(in, out)
               && out.setPermissions(in.permissions() | extra);
    }, error);
}
