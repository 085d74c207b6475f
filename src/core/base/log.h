#pragma once
#include <QString>
#include <functional>

// Diagnostics are plain lines on standard output. Tests may add a sink to read them back.
namespace Log {
void line(const QString &text);
using Sink = std::function<void(const QString &)>;
// Returns the previous sink; an empty sink restores plain stdout only.
Sink setSink(Sink sink);
}
