// The screen as programs measure it: a device context of the whole screen with its logical and
// physical size, and the primary screen's size in pixels. The machine description sets them:
//   "display": {"width": 1920, "height": 1080, "dpi": 96, "width_mm": 527, "height_mm": 296}
// (each member optional, these are the defaults); a "display" that is not an object (false) is a
// machine without a screen, where GetDC gives no context and the metrics are 0. Thread-safe.
#pragma once

#include "win32/base.h"

using HDC = struct HDC__*;

// A context for the whole screen when `hwnd` is null; released with ReleaseDC.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);

inline constexpr int HORZSIZE = 4;
inline constexpr int VERTSIZE = 6;
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
// The context's capability `index`; 0 for an unknown index or context.
int GetDeviceCaps(HDC dc, int index);

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
int GetSystemMetrics(int index);
