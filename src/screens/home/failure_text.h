#pragma once
#include "base/failure.h"

// What the user is told about a failure of the connection path (Chinese), the same text on the
// window, in the tray and in notifications.
namespace FailureText {
QString notice(const Failure &failure);
}
