/*
 * Collects cairo's PNG output in a string: cairo calls the lambda with successive chunks, and the
 * closure pointer carries the string.
 */
#include "png_bytes.h"

namespace dui_test {

std::string PngBytes(cairo_surface_t* surface) {
  std::string bytes;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  return bytes;
}

}  // namespace dui_test
