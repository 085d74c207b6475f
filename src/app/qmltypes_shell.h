#pragma once
// Makes the desktop options known to QML (the settings sheet).
#include "shell_options.h"

#include <QJSEngine>
#include <QtQml/qqmlregistration.h>

struct ShellOptionsForeign
{
    Q_GADGET
    QML_FOREIGN(ShellOptions)
    QML_NAMED_ELEMENT(ShellOptions)
    QML_SINGLETON
public:
    static ShellOptions *create(QQmlEngine *, QJSEngine *)
    {
        QJSEngine::setObjectOwnership(&ShellOptions::instance(), QJSEngine::CppOwnership);
        return &ShellOptions::instance();
    }
};
