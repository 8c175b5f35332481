// Test support: pictures as the bytes of a PNG file, for images the tests serve or put on disk.
#pragma once

#include <cairo.h>

#include <string>

namespace dui_test {

// The surface written out as a PNG file's bytes.
std::string PngBytes(cairo_surface_t* surface);

}  // namespace dui_test
