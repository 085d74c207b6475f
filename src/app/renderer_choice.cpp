/*
 * Chooses the software renderer on Linux when no render node is both readable and writable.
 */
#include "renderer_choice.h"

#include <QDir>
#include <QFileInfo>

bool RendererChoice::preferSoftware(const QString &driDir)
{
#ifdef Q_OS_LINUX
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return false;
    // QDir::System is needed because device nodes are not regular files; a missing directory lists
    // nothing and ends in true.
    const QFileInfoList nodes = QDir(driDir).entryInfoList({QStringLiteral("renderD*")}, QDir::Files | QDir::System);
    for (const QFileInfo &node : nodes) {
        if (node.isReadable() && node.isWritable())
            return false;
    }
    return true;
#else
    // /dev/dri is Linux's: elsewhere its absence says nothing about the GPU.
    Q_UNUSED(driDir);
    return false;
#endif
}
