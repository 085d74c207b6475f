/*
 * Maps an asset key to a file below the assets directory and reads it whole. A key without the
 * "assets/" prefix gives an empty path, which load() turns into nullopt.
 */
#include "assets.h"

#include <QCoreApplication>
#include <QFile>

namespace {
QString &rootOverride()
{
    static QString root;
    return root;
}
const QString kPrefix = QStringLiteral("assets/");
}

QString Assets::path(const QString &key)
{
    if (!key.startsWith(kPrefix))
        return {};
    const QString root = rootOverride().isEmpty()
        ? QCoreApplication::applicationDirPath() + QStringLiteral("/assets")
        : rootOverride();
    // With the root "/r", "assets/a/b" becomes "/r/a/b".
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
