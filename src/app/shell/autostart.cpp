#include "autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

QString Autostart::filePath()
{
    // GenericConfigLocation follows XDG_CONFIG_HOME.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
           + QStringLiteral(VORLUNE_APP_ID ".desktop");
}

QString Autostart::execArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`");
    const bool quote = std::any_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); });
    QString quoted;
    if (quote) {
        quoted += u'"';
        for (QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        quoted += u'"';
    } else {
        quoted = argument;
    }
    // The value is then a string of the file: its backslashes are escaped once more, and a line
    // break or tab is written as its escape (a raw one would start a line of its own, a second
    // Exec= even); a field code would be expanded by the launcher.
    return quoted.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\r', QStringLiteral("\\r"))
        .replace(u'\t', QStringLiteral("\\t"))
        .replace(u'%', QStringLiteral("%%"));
}

QString Autostart::entryText(const QString &program)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Vorlune加速器\n"
                          "Comment=登录系统时启动 Vorlune加速器\n"
                          "Exec=%1 --%2\n"
                          "Icon=%3\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(program), QString::fromLatin1(kHiddenOption), QStringLiteral(VORLUNE_APP_ID));
}

bool Autostart::write(const QString &program, QString *error)
{
    const QString path = filePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("cannot make the directory of ") + path;
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText(program).toUtf8()) < 0 || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool Autostart::remove(QString *error)
{
    QFile file(filePath());
    if (!file.exists() || file.remove())
        return true;
    *error = file.errorString();
    return false;
}

bool Autostart::exists()
{
    return QFile::exists(filePath());
}
