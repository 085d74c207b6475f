#pragma once
#include <QtGlobal>

inline constexpr char kAppVersion[] = "1.0.3";

// App colours, 32-bit ARGB.
inline constexpr quint32 kYellowColor = 0xFFFBD033;
inline constexpr quint32 kGrayColor = 0xFF2D2D2D;
inline constexpr quint32 kDarkSurfaceColor = 0xFF373737; // also baked into the home map (src/app/CMakeLists.txt)
