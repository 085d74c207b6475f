#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// Files delivered with the client, read whole by key. The build stages them beside the
// executables: key "assets/x/y" is the file "<dir of the executable>/assets/x/y".
namespace Assets {
QString path(const QString &key);
std::optional<QByteArray> load(const QString &key);
// Tests point this at their own directory (it stands for ".../assets"); empty restores the default.
void setRoot(const QString &dir);
}
