/*
 * Answers screen questions from the machine description instead of a real display. MachineScreen
 * reads the "display" entry afresh for each call, and GetDC, GetDeviceCaps and GetSystemMetrics
 * return null or 0 when it yields no screen. GetDeviceCaps accepts the one handle that GetDC gives
 * out.
 */
#include "win32/display.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "win32/system_root.h"

namespace {

struct Screen {
  int width = 1920;
  int height = 1080;
  int dpi = 96;
  int width_mm = 527;
  int height_mm = 296;
};

// The machine's screen, or nothing for a machine without one.
std::optional<Screen> MachineScreen() {
  const std::optional<nlohmann::json> display = platform::SystemRoot::Get().MachineEntry("display");
  Screen screen;
  // No entry at all means the default screen; an entry that is not an object, such as false, means
  // no screen.
  if (!display) return screen;
  if (!display->is_object()) return std::nullopt;
  const auto read = [&](const char* key, int& value) {
    // A missing or non-integer member keeps its default, so {"width": 1280} gives 1280 by 1080.
    const auto member = display->find(key);
    if (member != display->end() && member->is_number_integer()) value = member->get<int>();
  };
  read("width", screen.width);
  read("height", screen.height);
  read("dpi", screen.dpi);
  read("width_mm", screen.width_mm);
  read("height_mm", screen.height_mm);
  return screen;
}

// The one screen context; it holds no state, so every GetDC hands out the same value.
char g_screen_context;
HDC ScreenContext() { return reinterpret_cast<HDC>(&g_screen_context); }

}  // namespace

// Only the whole screen has a context: a window handle gets null.
HDC GetDC(HWND hwnd) { return !hwnd && MachineScreen() ? ScreenContext() : nullptr; }

int ReleaseDC(HWND, HDC dc) { return dc == ScreenContext() ? 1 : 0; }

int GetDeviceCaps(HDC dc, int index) {
  const auto screen = dc == ScreenContext() ? MachineScreen() : std::nullopt;
  if (!screen) return 0;
  switch (index) {
    case HORZSIZE: return screen->width_mm;
    case VERTSIZE: return screen->height_mm;
    case HORZRES: return screen->width;
    case VERTRES: return screen->height;
    case LOGPIXELSX:
    case LOGPIXELSY: return screen->dpi;
    default: return 0;
  }
}

int GetSystemMetrics(int index) {
  const auto screen = MachineScreen();
  if (!screen) return 0;
  if (index == SM_CXSCREEN) return screen->width;
  if (index == SM_CYSCREEN) return screen->height;
  return 0;
}
