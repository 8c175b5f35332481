/*
 * Fills an in-memory cairo surface with one colour and encodes it as PNG; `rgb` is 0xRRGGBB, so
 * 0xff8000 gives red 1.0, green about 0.5, blue 0.
 */
#include "picture.h"

#include "png_bytes.h"

namespace window_test {

std::string PngBytes(int width, int height, unsigned rgb) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  const std::string bytes = dui_test::PngBytes(surface);
  cairo_surface_destroy(surface);
  return bytes;
}

}  // namespace window_test
