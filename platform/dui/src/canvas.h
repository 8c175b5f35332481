// Canvas: what a control draws with during one paint: colours, images (stretched to a
// rectangle, optionally clipped to a part of it) and text laid out by pango. Wraps a cairo
// context owned by the caller; lives for one paint on the UI thread.
#pragma once

#include <cairo.h>

#include <string_view>

#include "dui/control.h"
#include "dui/paint_manager.h"

namespace DuiLib {

struct TextStyle {
  HAlign h_align = HAlign::kLeft;
  VAlign v_align = VAlign::kCenter;
  bool word_wrap = false;
};

class Canvas final {
 public:
  Canvas(cairo_t* cr, const CPaintManagerUI& manager) : cr_(cr), manager_(manager) {}
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  void FillRect(RECT rect, DWORD argb);
  // Stretches the image over `rect`; with `clip`, only the part inside `clip` is drawn.
  // False when the image cannot be read.
  bool DrawImage(RECT rect, std::wstring_view image, const RECT* clip = nullptr);
  void DrawText(RECT rect, std::wstring_view text, int font, DWORD argb, TextStyle style);
  void PushClip(RECT rect);
  void PopClip();

 private:
  cairo_t* cr_;
  const CPaintManagerUI& manager_;
};

}  // namespace DuiLib
