// Draws the installer skin's images (flat shapes in one palette, no text, so the pictures are
// the same on every machine) into <output>/img/, and the window icon to <output>/icon.png.
// Usage: skin_painter <output folder>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>

namespace {

constexpr double kPi = std::numbers::pi;

struct Rgb {
  double r, g, b;
};

// Splits 0xRRGGBB into three channels from 0 to 1, the range cairo takes. 0x1677FF gives red
// 22/255 = 0.086, green 119/255 = 0.467 and blue 255/255 = 1.
constexpr Rgb Hex(unsigned value) {
  return Rgb{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

constexpr Rgb kBlue = Hex(0x1677FF);
constexpr Rgb kBlueHover = Hex(0x4096FF);
constexpr Rgb kBluePale = Hex(0xEEF5FF);
constexpr Rgb kBlueLight = Hex(0xDCEBFF);
constexpr Rgb kGrey = Hex(0x8C8C8C);
constexpr Rgb kGreyDark = Hex(0x262626);
constexpr Rgb kBorder = Hex(0xD9D9D9);
constexpr Rgb kTrack = Hex(0xE8E8E8);
constexpr Rgb kWhite = Hex(0xFFFFFF);

// The colour stays the context's source until the next call, so one call can serve several fills
// and strokes.
void Set(cairo_t* cr, Rgb color, double alpha = 1.0) { cairo_set_source_rgba(cr, color.r, color.g, color.b, alpha); }

// Adds a closed rounded box to the path without drawing it; the caller fills or strokes it.
// cairo_arc joins each arc to the end of the one before with a straight line, which is how the
// sides arise. The radius must not exceed half the shorter side, or the corners overlap.
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Starts apart from any earlier point, so no stray line leads into the first corner.
  cairo_new_sub_path(cr);
  // The y axis points down, so -kPi / 2 is the top of the circle and 0 its right. The corners
  // follow clockwise from the top right.
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// A filled rounded box with a 1-pixel border.
void OutlinedBox(cairo_t* cr, double x, double y, double w, double h, double r, Rgb fill, Rgb border) {
  Set(cr, fill);
  RoundRect(cr, x, y, w, h, r);
  // Keeps the path for the border; a plain cairo_fill would clear it and leave nothing to stroke.
  cairo_fill_preserve(cr);
  Set(cr, border);
  cairo_set_line_width(cr, 1);
  // A stroke lies half on each side of its path. Callers therefore pass edges at half pixels: a
  // left edge at 0.5 gives a border covering exactly 0 to 1, where a whole number would smear it
  // over two pixels.
  cairo_stroke(cr);
}

// Adds a full circle to the path without drawing it. As a sub-path of its own it is not linked to
// an earlier circle, so several can be collected and filled at once.
void Circle(cairo_t* cr, double x, double y, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, r, 0, 2 * kPi);
}

std::filesystem::path output;
// Raised by Paint and read at the end of main; one image that cannot be written does not stop the
// rest.
int failures = 0;

// Makes one image: creates the surface, runs `draw` with the size as doubles, and writes the PNG
// under `output`. The surface starts fully transparent, so whatever `draw` leaves untouched stays
// see-through. The context and surface live only for this call, and `draw` has finished when it
// returns.
void Paint(const std::string& name, int width, int height, const std::function<void(cairo_t*, double, double)>& draw) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
  draw(cr, width, height);
  cairo_destroy(cr);
  const auto file = output / name;
  // A surface that could not be created also ends here, since cairo ignores drawing on it and the
  // write returns its error.
  if (cairo_surface_write_to_png(surface, file.string().c_str()) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "skin_painter: cannot write %s\n", file.string().c_str());
    ++failures;
  }
  cairo_surface_destroy(surface);
}

// The product mark: a rounded square with a white "K" made of three bars.
void Mark(cairo_t* cr, double x, double y, double size, Rgb color) {
  Set(cr, color);
  // The corner radius grows with the mark: 3.52 at size 16, 26.4 at size 120.
  RoundRect(cr, x, y, size, size, size * 0.22);
  cairo_fill(cr);
  Set(cr, kWhite);
  // Measures are in tenths of the size, so one drawing serves 16, 32 and 120 pixels. At 120, u is
  // 12 and the upright bar starts at (36, 30), 15.6 wide and 60 high.
  const double u = size / 10;
  cairo_rectangle(cr, x + 3 * u, y + 2.5 * u, 1.3 * u, 5 * u);
  cairo_fill(cr);
  cairo_set_line_width(cr, 1.3 * u);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // Both slanted bars are one bent line whose corner, at 4.6 u, lies just right of the upright's
  // edge at 4.3 u. The round caps reach 0.65 u past the ends.
  cairo_move_to(cr, x + 7 * u, y + 2.8 * u);
  cairo_line_to(cr, x + 4.6 * u, y + 5 * u);
  cairo_line_to(cr, x + 7 * u, y + 7.2 * u);
  cairo_stroke(cr);
}

// Draws both diagonals in one stroke, 3.5 in from the edges of a square image; at size 16 they run
// from 3.5 to 12.5.
void Cross(cairo_t* cr, double size, Rgb color) {
  Set(cr, color);
  cairo_set_line_width(cr, 1.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, 3.5, 3.5);
  cairo_line_to(cr, size - 3.5, size - 3.5);
  cairo_move_to(cr, size - 3.5, 3.5);
  cairo_line_to(cr, 3.5, size - 3.5);
  cairo_stroke(cr);
}

// The points are fixed for a 16 by 16 image. As y grows downwards, the tip of a downward chevron
// has the larger value, 10 against 6 for its arms.
void Chevron(cairo_t* cr, bool down, Rgb color) {
  Set(cr, color);
  cairo_set_line_width(cr, 1.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  const double a = down ? 6 : 10;
  const double b = down ? 10 : 6;
  cairo_move_to(cr, 4, a);
  cairo_line_to(cr, 8, b);
  cairo_line_to(cr, 12, a);
  cairo_stroke(cr);
}

// A radius of half the height turns both ends into half circles: 21 for a 148 by 42 button, 3 for
// a 600 by 6 bar. The width must be at least the height.
void Pill(cairo_t* cr, double w, double h, Rgb color) {
  Set(cr, color);
  RoundRect(cr, 0, 0, w, h, h / 2);
  cairo_fill(cr);
}

// Draws an outlined 16 by 16 box with a dot at its centre; (x, y) is the box's top left corner,
// and the outline reaches 0.8 beyond it.
void AppGlyph(cairo_t* cr, double x, double y, Rgb color) {
  Set(cr, color);
  cairo_set_line_width(cr, 1.6);
  RoundRect(cr, x, y, 16, 16, 4);
  cairo_stroke(cr);
  Circle(cr, x + 8, y + 8, 3);
  cairo_fill(cr);
}

// Serves both window heights: the pale band ends at 355, so 125 rows of white remain below it at
// height 480 and 225 at 580.
void Background(cairo_t* cr, double w, double h) {
  Set(cr, kWhite);
  // Covers the transparent surface first, so the half-transparent circles blend with opaque
  // colours.
  cairo_paint(cr);
  Set(cr, kBluePale);
  cairo_rectangle(cr, 0, 0, w, 355);
  cairo_fill(cr);
  Set(cr, kBlueLight, 0.6);
  // The centre lies close to the corner, so the top and right of the circle are cut off by the
  // image's edge.
  Circle(cr, w - 40, 40, 120);
  cairo_fill(cr);
  Set(cr, kBlueLight, 0.4);
  // Reaches down to 420 and so spills over the band's lower edge onto the white.
  Circle(cr, 30, 330, 90);
  cairo_fill(cr);
}

// Draws one slide. The screen and its tiles have fixed places made for 664 by 355, where (664 -
// 300) / 2 = 182 centres the screen; `variant` moves one circle and shifts the coloured tiles.
void Carousel(cairo_t* cr, double w, double h, Rgb sky, Rgb accent, int variant) {
  Set(cr, sky);
  cairo_paint(cr);
  Set(cr, kWhite, 0.18);
  // Variants 0 to 3 put the centre at 90, 230, 370 and 510.
  Circle(cr, 90 + variant * 140, 80, 70);
  cairo_fill(cr);
  Circle(cr, w - 80, h - 60, 110);
  cairo_fill(cr);
  // A screen with an app grid in it.
  Set(cr, kWhite);
  RoundRect(cr, 182, 70, 300, 190, 12);
  cairo_fill(cr);
  Set(cr, accent);
  RoundRect(cr, 182, 70, 300, 28, 12);
  cairo_fill(cr);
  // Squares off the lower corners of the title bar: the rounded box spans 70 to 98, and this
  // rectangle covers its last 12 rows, 86 to 98.
  cairo_rectangle(cr, 182, 86, 300, 12);
  cairo_fill(cr);
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 4; ++col) {
      // Colours every third tile along the diagonals. Variant 0 colours columns 0 and 3 of the
      // first row and column 2 of the second; variant 3 gives the same pattern again.
      Set(cr, (row + col + variant) % 3 == 0 ? accent : Hex(0xE6ECF5));
      // A step of 66 leaves gaps of 16 between tiles of 50. The columns start at 206, 272, 338 and
      // 404, and the last row ends at 234, inside the screen's 260.
      RoundRect(cr, 206 + col * 66, 118 + row * 66, 50, 50, 10);
      cairo_fill(cr);
    }
  }
  Set(cr, accent, 0.9);
  RoundRect(cr, 282, 276, 100, 10, 5);
  cairo_fill(cr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: skin_painter <output folder>\n");
    // Wrong usage exits with 2, apart from the 1 that stands for images not written.
    return 2;
  }
  output = argv[1];
  // Must come before the first Paint, because writing a PNG creates no folders. It makes the
  // output folder too when that is missing; existing folders are fine.
  std::filesystem::create_directories(output / "img");

  Paint("img/bkg_main.png", 664, 480, Background);
  Paint("img/bkg_custom_install.png", 664, 580, Background);
  Paint("img/bkg_message.png", 464, 220, [](cairo_t* cr, double w, double h) {
    Set(cr, kWhite);
    cairo_paint(cr);
    Set(cr, kBluePale);
    cairo_rectangle(cr, 0, 0, w, 4);
    cairo_fill(cr);
  });
  Paint("img/kio_title.png", 88, 16, [](cairo_t* cr, double, double) {
    Mark(cr, 0, 0, 16, kBlue);
    Set(cr, kGreyDark);
    for (int i = 0; i < 3; ++i) {
      // The bars start at 22, 44 and 66, right of the 16-pixel mark, and the last ends at 84 of
      // 88.
      RoundRect(cr, 22 + i * 22, 5, 18, 6, 3);
      cairo_fill(cr);
    }
  });
  Paint("img/kio.png", 120, 160, [](cairo_t* cr, double, double) {
    Mark(cr, 0, 0, 120, kBlue);
    Set(cr, kBlue, 0.35);
    RoundRect(cr, 20, 140, 80, 12, 6);
    cairo_fill(cr);
  });
  Paint("img/app_logo.png", 104, 104, [](cairo_t* cr, double w, double h) {
    Set(cr, Hex(0x5B8DEF));
    RoundRect(cr, 0, 0, w, h, 22);
    cairo_fill(cr);
    Set(cr, kWhite);
    cairo_move_to(cr, 40, 30);
    cairo_line_to(cr, 74, 52);
    cairo_line_to(cr, 40, 74);
    cairo_close_path(cr);
    cairo_fill(cr);
  });
  Paint("img/close_btn_normal.png", 16, 16, [](cairo_t* cr, double w, double) { Cross(cr, w, kGrey); });
  Paint("img/close_btn_hover.png", 16, 16, [](cairo_t* cr, double w, double) { Cross(cr, w, kGreyDark); });
  for (auto [name, color] : {std::pair{"img/minimum_btn_normal.png", kGrey}, std::pair{"img/minimum_btn_hover.png", kGreyDark}}) {
    // `color` is captured by value, one image per pass of the loop.
    Paint(name, 16, 16, [color](cairo_t* cr, double, double) {
      Set(cr, color);
      // The bar spans 7.25 to 8.75, centred on the image's middle row line at 8.
      cairo_rectangle(cr, 3, 7.25, 10, 1.5);
      cairo_fill(cr);
    });
  }
  Paint("img/feedback_icon.png", 17, 17, [](cairo_t* cr, double, double) {
    Set(cr, Hex(0x0080FF));
    cairo_set_line_width(cr, 1.4);
    RoundRect(cr, 1.5, 2, 14, 10.5, 3);
    cairo_stroke(cr);
    // The stroke above has cleared the path, so this triangle stands alone below the bubble's edge
    // at 12.5; filling closes its open side.
    cairo_move_to(cr, 5, 12.5);
    cairo_line_to(cr, 4.5, 15.5);
    cairo_line_to(cr, 8.5, 12.5);
    cairo_fill(cr);
    // The centres are 5.5, 8.5 and 11.5, around the middle of the 17-pixel width; the single fill
    // after the loop paints them together.
    for (int i = 0; i < 3; ++i) Circle(cr, 5.5 + i * 3, 7.25, 0.9);
    cairo_fill(cr);
  });
  for (auto [name, color] : {std::pair{"img/confirm_btn_normal.png", kBlue}, std::pair{"img/confirm_btn_hover.png", kBlueHover}}) {
    Paint(name, 112, 40, [color](cairo_t* cr, double w, double h) {
      Set(cr, color);
      RoundRect(cr, 0, 0, w, h, 4);
      cairo_fill(cr);
    });
  }
  for (auto [name, border, fill] : {std::tuple{"img/cancel_btn_normal.png", kBorder, kWhite},
                                    std::tuple{"img/cancel_btn_hover.png", kBlue, Hex(0xF5F9FF)}}) {
    Paint(name, 112, 40, [border, fill](cairo_t* cr, double w, double h) {
      OutlinedBox(cr, 0.5, 0.5, w - 1, h - 1, 4, fill, border);
    });
  }
  Paint("img/normal_opt.png", 16, 16,
        [](cairo_t* cr, double, double) { OutlinedBox(cr, 1.5, 1.5, 13, 13, 3, kWhite, Hex(0xBFBFBF)); });
  Paint("img/select_opt.png", 16, 16, [](cairo_t* cr, double, double) {
    Set(cr, kBlue);
    RoundRect(cr, 1, 1, 14, 14, 3);
    cairo_fill(cr);
    Set(cr, kWhite);
    cairo_set_line_width(cr, 1.8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, 4.5, 8.2);
    cairo_line_to(cr, 7, 10.7);
    cairo_line_to(cr, 11.5, 5.5);
    cairo_stroke(cr);
  });
  Paint("img/main_btn_normal.png", 148, 42, [](cairo_t* cr, double w, double h) { Pill(cr, w, h, kBlue); });
  Paint("img/main_btn_hover.png", 148, 42, [](cairo_t* cr, double w, double h) { Pill(cr, w, h, kBlueHover); });
  Paint("img/main_btn_disable.png", 148, 42, [](cairo_t* cr, double w, double h) { Pill(cr, w, h, kTrack); });
  for (auto [name, fill, glyph] : {std::tuple{"img/main_app_btn_normal.png", kBlue, kWhite},
                                   std::tuple{"img/main_app_btn_hover.png", kBlueHover, kWhite},
                                   std::tuple{"img/main_app_btn_disable.png", kTrack, Hex(0xA9A9A9)}}) {
    Paint(name, 148, 42, [fill, glyph](cairo_t* cr, double w, double h) {
      Pill(cr, w, h, fill);
      // Centred in height: (42 - 16) / 2 = 13.
      AppGlyph(cr, 22, 13, glyph);
    });
  }
  Paint("img/carousel_enable_btn.png", 12, 12, [](cairo_t* cr, double, double) {
    Set(cr, kBlue);
    Circle(cr, 6, 6, 4);
    cairo_fill(cr);
  });
  Paint("img/carousel_disable_btn.png", 12, 12, [](cairo_t* cr, double, double) {
    Set(cr, kWhite, 0.8);
    // Shares its centre with the enabled dot but has radius 3 instead of 4.
    Circle(cr, 6, 6, 3);
    cairo_fill(cr);
  });
  Paint("img/expand_down_btn_normal.png", 16, 16, [](cairo_t* cr, double, double) { Chevron(cr, true, kGrey); });
  Paint("img/expand_down_btn_hover.png", 16, 16, [](cairo_t* cr, double, double) { Chevron(cr, true, kBlue); });
  Paint("img/expand_up_btn_normal.png", 16, 16, [](cairo_t* cr, double, double) { Chevron(cr, false, kGrey); });
  Paint("img/expand_up_btn_hover.png", 16, 16, [](cairo_t* cr, double, double) { Chevron(cr, false, kBlue); });
  Paint("img/custom_install_edit.png", 600, 32,
        [](cairo_t* cr, double w, double h) { OutlinedBox(cr, 0.5, 0.5, w - 1, h - 1, 4, kWhite, kBorder); });
  for (auto [name, color] : {std::pair{"img/browse_btn_normal.png", Hex(0xE6F0FF)},
                             std::pair{"img/browse_btn_hover.png", Hex(0xD0E2FF)}}) {
    Paint(name, 72, 28, [color](cairo_t* cr, double w, double h) {
      Set(cr, color);
      RoundRect(cr, 0, 0, w, h, 4);
      cairo_fill(cr);
    });
  }
  Paint("img/process_normal.png", 600, 6, [](cairo_t* cr, double w, double h) { Pill(cr, w, h, kTrack); });
  Paint("img/process_light.png", 600, 6, [](cairo_t* cr, double w, double h) { Pill(cr, w, h, kBlue); });
  const Rgb skies[] = {Hex(0x4C8DF6), Hex(0x2BB3A3), Hex(0x7B61FF), Hex(0xF59E42)};
  const Rgb accents[] = {Hex(0x1E5FD9), Hex(0x168C7E), Hex(0x5A3FD6), Hex(0xD9771E)};
  // The bound must match the length of both colour arrays, as slide i takes sky i and accent i.
  for (int i = 0; i < 4; ++i) {
    Paint("img/carousel_" + std::to_string(i) + ".png", 664, 355,
          [&, i](cairo_t* cr, double w, double h) { Carousel(cr, w, h, skies[i], accents[i], i); });
  }
  Paint("icon.png", 32, 32, [](cairo_t* cr, double, double) { Mark(cr, 0, 0, 32, kBlue); });
  return failures == 0 ? 0 : 1;
}
