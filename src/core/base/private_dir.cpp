/*
 * Picks the first directory in a list that can be made, or already exists, and is closed to other
 * users. On Unix, make() creates and then leaves the verdict to check(), so an existing directory
 * is judged like a new one; elsewhere an absolute path to a directory is enough.
 */
#include "private_dir.h"

QString PrivateDir::first(const QStringList &candidates, QString *passedOver,
                          const std::function<QString(const QString &)> &fits)
{
    QStringList why;
    QString found;
    for (const QString &dir : candidates) {
        QString reason;
        // make() fills reason when it fails; otherwise fits() sets it, and an empty answer means
        // accepted.
        if (make(dir, &reason) && (!fits || (reason = fits(dir)).isEmpty())) {
            found = dir;
            break;
        }
        why << reason;
    }
    *passedOver = why.join(QStringLiteral("; "));
    return found;
}

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_UNIX
bool PrivateDir::make(const QString &dir, QString *error)
{
    if (!QDir::isAbsolutePath(dir))
        return check(dir, error); // never made relative to wherever we were started
    // The result is not looked at: if a parent is still missing, mkdir() below fails and reports
    // it. Only the last level gets mode 0700.
    QDir().mkpath(QFileInfo(dir).path());
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot create ") + dir + QStringLiteral(": ") + qt_error_string(errno);
        return false;
    }
    // Whatever was there already has to pass as well: another user may have made it first.
    return check(dir, error);
}

bool PrivateDir::check(const QString &dir, QString *error)
{
    struct stat st;
    // The order matters: st is filled only once lstat() succeeds, and lstat() sees a link itself
    // rather than its target. Mode 0750 leaves 050 under the 077 mask and is refused; 0700 leaves
    // 0.
    if (!QDir::isAbsolutePath(dir)) {
        *error = QStringLiteral("\"") + dir + QStringLiteral("\" is not an absolute path");
    } else if (::lstat(QFile::encodeName(dir).constData(), &st) != 0) {
        *error = QStringLiteral("cannot use ") + dir + QStringLiteral(": ") + qt_error_string(errno);
    } else if (S_ISLNK(st.st_mode)) {
        *error = dir + QStringLiteral(" is a symbolic link");
    } else if (!S_ISDIR(st.st_mode)) {
        *error = dir + QStringLiteral(" is not a directory");
    } else if (st.st_uid != ::geteuid()) {
        *error = dir + QStringLiteral(" belongs to another user (uid %1)").arg(st.st_uid);
    } else if ((st.st_mode & 077) != 0) {
        *error = dir + QStringLiteral(" is open to other users (mode %1)").arg(st.st_mode & 0777, 0, 8);
    } else {
        return true;
    }
    return false;
}
#else
// Elsewhere the per-user locations are private already.
bool PrivateDir::make(const QString &dir, QString *error)
{
    if (QDir::isAbsolutePath(dir) && QDir().mkpath(dir))
        return true;
    *error = QStringLiteral("cannot create ") + dir;
    return false;
}

bool PrivateDir::check(const QString &dir, QString *error)
{
    if (QDir::isAbsolutePath(dir) && QFileInfo(dir).isDir())
        return true;
    *error = dir + QStringLiteral(" is not a directory");
    return false;
}
#endif
