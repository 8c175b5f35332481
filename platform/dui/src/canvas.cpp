/*
 * Draws filled rectangles, stretched images and text on a cairo context. Images come from the skin
 * store by the file name in their description, and fonts come from the paint manager by index. The
 * image and text calls save the cairo state and restore it, so their clips and scaling do not leak
 * into the next call; PushClip and PopClip split that pair across two calls, so the caller must
 * balance them.
 */
#include "canvas.h"

#include <pango/pangocairo.h>

#include "attributes.h"
#include "skin_store.h"
#include "win32/wide.h"

namespace DuiLib {
namespace {

// cairo wants plain, not premultiplied, channels from 0 to 1: 0x80FF0000 becomes red 1.0 with
// alpha 128/255, about 0.5.
void SetColor(cairo_t* cr, DWORD argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0);
}

int Width(RECT rect) { return rect.right - rect.left; }
int Height(RECT rect) { return rect.bottom - rect.top; }

// The layouts name the Windows UI font; fontconfig has no such family, so the installed CJK
// fonts follow it in the list.
std::string FamilyList(const std::wstring& family) {
  return platform::WideToUtf8(family) + ",Microsoft YaHei,WenQuanYi Micro Hei,Noto Sans CJK SC,sans-serif";
}

}  // namespace

void Canvas::FillRect(RECT rect, DWORD argb) {
  if (Width(rect) <= 0 || Height(rect) <= 0) return;
  SetColor(cr_, argb);
  cairo_rectangle(cr_, rect.left, rect.top, Width(rect), Height(rect));
  cairo_fill(cr_);
}

bool Canvas::DrawImage(RECT rect, std::wstring_view image, const RECT* clip) {
  // The surface comes with a reference that must be given back, hence the destroy on both ways out
  // below.
  cairo_surface_t* surface = skin_store::Image(attributes::ImageFile(image));
  if (!surface) return false;
  const int image_width = cairo_image_surface_get_width(surface);
  const int image_height = cairo_image_surface_get_height(surface);
  // Must come before the scaling: an empty image would divide by zero, and a zero scale puts the
  // cairo context into a lasting error state. The result is still true, because the image itself
  // was found.
  if (image_width <= 0 || image_height <= 0 || Width(rect) <= 0 || Height(rect) <= 0) {
    cairo_surface_destroy(surface);
    return true;
  }
  cairo_save(cr_);
  // The clip is in the same coordinates as rect, so it is set before the translate and scale. It
  // only cuts and does not change the stretch: a clip over the left half shows the left half of
  // the stretched image.
  if (clip) {
    cairo_rectangle(cr_, clip->left, clip->top, Width(*clip), Height(*clip));
    cairo_clip(cr_);
  }
  cairo_rectangle(cr_, rect.left, rect.top, Width(rect), Height(rect));
  cairo_clip(cr_);
  cairo_translate(cr_, rect.left, rect.top);
  // From here on one unit is one image pixel: an image 10 wide in a rect 200 wide is scaled by 20.
  cairo_scale(cr_, static_cast<double>(Width(rect)) / image_width, static_cast<double>(Height(rect)) / image_height);
  cairo_set_source_surface(cr_, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_BILINEAR);
  // Repeats the edge pixels outward; otherwise the bilinear filter would blend the borders of a
  // stretched image with transparency.
  cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
  cairo_paint(cr_);
  cairo_restore(cr_);
  cairo_surface_destroy(surface);
  return true;
}

void Canvas::DrawText(RECT rect, std::wstring_view text, int font, DWORD argb, TextStyle style) {
  if (text.empty() || Width(rect) <= 0 || Height(rect) <= 0) return;
  const FontInfo face = manager_.GetFont(font);
  PangoLayout* layout = pango_cairo_create_layout(cr_);
  cairo_font_options_t* options = cairo_font_options_create();
  // Fixed rendering options, so a frame has the same pixels on every backend.
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
  // The layout must be told that its context changed, or it may keep results worked out with the
  // old font options.
  pango_layout_context_changed(layout);
  cairo_font_options_destroy(options);

  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, FamilyList(face.family).c_str());
  // An absolute size is in device units, so the font size counts as pixels and does not depend on
  // the screen resolution as points would.
  pango_font_description_set_absolute_size(description, face.size * PANGO_SCALE);
  pango_font_description_set_weight(description, face.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);

  const std::string utf8 = platform::WideToUtf8(text);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  // Wrapping, ellipsis and alignment all work against this width, which pango takes in units of
  // 1/PANGO_SCALE pixel.
  pango_layout_set_width(layout, Width(rect) * PANGO_SCALE);
  if (style.word_wrap) {
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else {
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  pango_layout_set_alignment(layout, style.h_align == HAlign::kCenter  ? PANGO_ALIGN_CENTER
                                     : style.h_align == HAlign::kRight ? PANGO_ALIGN_RIGHT
                                                                       : PANGO_ALIGN_LEFT);
  int text_width = 0;
  int text_height = 0;
  // Measured only now, since font, width and wrapping decide the height.
  pango_layout_get_pixel_size(layout, &text_width, &text_height);
  int y = rect.top;
  // Text 16 high in a rect 30 high starts 7 below the top. Text 40 high starts 5 above it, and the
  // clip below cuts both ends.
  if (style.v_align == VAlign::kCenter) y = rect.top + (Height(rect) - text_height) / 2;
  if (style.v_align == VAlign::kBottom) y = rect.bottom - text_height;

  cairo_save(cr_);
  cairo_rectangle(cr_, rect.left, rect.top, Width(rect), Height(rect));
  cairo_clip(cr_);
  SetColor(cr_, argb);
  cairo_move_to(cr_, rect.left, y);
  pango_cairo_show_layout(cr_, layout);
  cairo_restore(cr_);
  g_object_unref(layout);
}

// Nested clips intersect, as a cairo clip can only shrink; restoring the saved state is the way
// back to the larger one.
void Canvas::PushClip(RECT rect) {
  cairo_save(cr_);
  cairo_rectangle(cr_, rect.left, rect.top, Width(rect), Height(rect));
  cairo_clip(cr_);
}

void Canvas::PopClip() { cairo_restore(cr_); }

}  // namespace DuiLib
