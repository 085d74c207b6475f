/*
 * Turns an asset key into a path under a root looked up at each call, and reads the file there
 * whole.
 */
#include "assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
QString &rootOverride()
{
    static QString root;
    return root;
}
const QString kPrefix = QStringLiteral("assets/");

QString defaultRoot()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    const QString staged = exeDir + QStringLiteral("/assets");
    // The staged directory wins when it exists; otherwise an executable in /opt/x/bin gives
    // /opt/x/share/vorlune.
    if (QFileInfo(staged).isDir())
        return staged;
    return QDir::cleanPath(exeDir + QStringLiteral("/../share/vorlune"));
}
}

QString Assets::path(const QString &key)
{
    // A key without the prefix gives an empty path, which load() answers with nullopt.
    if (!key.startsWith(kPrefix))
        return {};
    const QString root = rootOverride().isEmpty() ? defaultRoot() : rootOverride();
    return root + QLatin1Char('/') + key.mid(kPrefix.size());
}

std::optional<QByteArray> Assets::load(const QString &key)
{
    QFile file(path(key));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void Assets::setRoot(const QString &dir)
{
    rootOverride() = dir;
}
