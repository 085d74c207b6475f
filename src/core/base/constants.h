/*
 * Holds the application's version text as a compile-time constant for its includers.
 */
#pragma once

inline constexpr char kAppVersion[] = "1.0.3";
