// Decoding of the images a window shows: PNG (libpng) and JPEG (libjpeg-turbo), told apart by
// their first bytes, into premultiplied ARGB32 cairo surfaces. Images come from the skin and
// from the back end (downloaded carousel pictures and app icons), so the input is bounded: at
// most kMaxBytes of file and kMaxSide pixels a side, kMaxPixels in all; anything else, damaged
// or cut short, decodes to null. Stateless; any thread.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <string_view>

namespace DuiLib::image_decoder {

inline constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;
inline constexpr unsigned kMaxSide = 8192;
inline constexpr unsigned long kMaxPixels = 4096UL * 4096UL;

// The caller owns the surface; null when the bytes are no image this decoder takes.
cairo_surface_t* Decode(std::string_view bytes);

}  // namespace DuiLib::image_decoder
