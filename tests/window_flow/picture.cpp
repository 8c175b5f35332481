/*
 * Both functions fill an in-memory cairo surface, encode it through the shared PNG helper and
 * destroy it before returning the bytes.
 */
#include "picture.h"

#include <random>

#include "png_bytes.h"

namespace window_test {

std::string PngBytes(int width, int height, unsigned rgb) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  // Cairo takes channels from 0 to 1, so 0x3366cc becomes 0.2, 0.4 and 0.8.
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  const std::string bytes = dui_test::PngBytes(surface);
  cairo_surface_destroy(surface);
  return bytes;
}

std::string NoisePngBytes(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_surface_flush(surface);
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  // The fixed seed makes pictures of equal size identical on every run.
  std::mt19937 random(7);
  for (int i = 0; i < cairo_image_surface_get_stride(surface) * height; ++i) pixels[i] = static_cast<unsigned char>(random());
  // Cairo must be told about pixels written directly to its memory before the surface is read
  // again.
  cairo_surface_mark_dirty(surface);
  const std::string bytes = dui_test::PngBytes(surface);
  cairo_surface_destroy(surface);
  return bytes;
}

}  // namespace window_test
