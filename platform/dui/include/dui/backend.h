// Choice of where the kit's windows appear: real X11 windows on a display, or headless (no
// display: windows exist, lay out, take input from the test driver and render to PNG). Chosen
// once per process before the first window: explicitly (SelectBackend, the test driver), or
// from DUI_BACKEND ("x11", "headless"), else X11 when DISPLAY names a display that opens.
// Headless is never a fallback: without a display and without that choice, creating a window
// fails with ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION and the reason in LastErrorText.
// Thread-safe.
#pragma once

#include <string>

namespace DuiLib {

enum class BackendKind { kHeadless, kX11 };

// False when a window already exists or the X display cannot be opened (empty: $DISPLAY).
bool SelectBackend(BackendKind kind, const std::string& display = {});

}  // namespace DuiLib
