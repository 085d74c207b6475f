#pragma once
#include <QString>

// A text that identifies this machine and stays the same across runs; empty when the system
// cannot tell.
QString deviceIdentifier();
