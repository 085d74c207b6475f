#pragma once
#include <QString>

// The desktop's start at login: an entry in the user's autostart directory
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart).
namespace Autostart {
// The option that starts the client in the tray (minimised where no panel shows tray icons).
inline constexpr char kHiddenOption[] = "hidden";

// The client's entry there, named by its application id.
QString filePath();
// The entry that starts program with --hidden.
QString entryText(const QString &program);
// An Exec argument as the desktop entry specification wants it quoted, then escaped as a string.
QString execArgument(const QString &argument);
// Writes or removes the entry; false with *error telling why when that failed.
bool write(const QString &program, QString *error);
bool remove(QString *error);
bool exists();
}
