/*
 * Computes a shrink-only scale factor from two sizes; an empty size gives 1.
 */
#include "window_fit.h"

#include <algorithm>
#include <cmath>

double WindowFit::scale(const QSize &window, const QSize &workArea)
{
    if (window.isEmpty() || workArea.isEmpty())
        return 1.0;
    const double fit = std::min({1.0, double(workArea.width()) / window.width(),
                                 double(workArea.height()) / window.height()});
    // A 1000x700 window in a 900x600 area gives min(0.9, 0.8571), rounded down to 0.857.
    return fit >= 1.0 ? 1.0 : std::floor(fit * 1000.0) / 1000.0;
}
