#pragma once
#include <QtGlobal>

// App colours, 32-bit ARGB: the two looks of the home screen and its panels are made of them.
inline constexpr quint32 kYellowColor = 0xFFFBD033;
inline constexpr quint32 kGrayColor = 0xFF2D2D2D;
inline constexpr quint32 kDarkSurfaceColor = 0xFF373737; // also baked into the home map (src/app/CMakeLists.txt)
