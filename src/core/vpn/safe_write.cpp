/*
 * Puts a file in place in one step: the content goes into "<path>.part" beside the target, which
 * is then renamed over it. write() and copy() differ in the fill step they hand to replace().
 */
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
    // QFile::copy refuses an existing destination, so a .part left by an interrupted run has to go
    // first.
    QFile::remove(tmp);
    bool ok = fill(tmp);
#ifdef Q_OS_UNIX
    ok = ok && ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) == 0;
#else
    // QFile::rename does not overwrite either, so the old target is removed before it.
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
        // Set on the .part, so the target never appears under its name without these bits.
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

bool SafeWrite::copy(const QString &from, const QString &to, QString *error, QFile::Permissions extra)
{
    return replace(to, [&](const QString &tmp) {
        return QFile::copy(from, tmp) && (!extra || QFile::setPermissions(tmp, QFile::permissions(tmp) | extra));
    }, error);
}
