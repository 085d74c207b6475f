#pragma once
#include <QSize>

// How much smaller the window's whole content is drawn so that the window fits the screen's work
// area: 1 where it fits, else the largest factor that fits, rounded down to a thousandth so that
// the window's rounded pixel size never passes the work area's edge.
namespace WindowFit {
double scale(const QSize &window, const QSize &workArea);
}
