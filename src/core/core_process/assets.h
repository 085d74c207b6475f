#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// Files delivered with the client, read whole by key. Key "assets/x/y" is the file "x/y" under
// the asset root: "<dir of the executable>/assets" where the build stages them, otherwise the
// installed "<prefix>/share/vorlune" beside "<prefix>/bin".
namespace Assets {
QString path(const QString &key);
std::optional<QByteArray> load(const QString &key);
// Tests point this at their own directory (it stands for ".../assets"); empty restores the default.
void setRoot(const QString &dir);
}
