#pragma once
#include <QString>

namespace RendererChoice {
// Whether Qt Quick should draw with its software renderer instead of OpenGL. Without a GPU render
// node that can be opened, OpenGL runs on the CPU (Mesa's llvmpipe): every shader goes through
// LLVM, the driver alone holds tens of MiB, and the first frame of a new look keeps the window
// waiting. For this window the software renderer is faster and needs half the memory. A backend
// chosen in the environment (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left to Qt. Linux only: other
// systems have no /dev/dri and keep Qt's choice.
bool preferSoftware(const QString &driDir = QStringLiteral("/dev/dri"));
}
