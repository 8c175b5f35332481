/*
 * Decodes PNG and JPEG bytes into cairo ARGB32 surfaces. Decode picks the decoder by the leading
 * bytes, and both check the size in the header before they allocate pixels. Any failure gives null
 * and releases what was made; on success the caller owns the surface and must destroy it.
 */
#include "image_decoder.h"

#include <png.h>
#include <turbojpeg.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace DuiLib::image_decoder {
namespace {

// 32-bit pixels 0xAARRGGBB lie in memory as B, G, R, A on this byte order, which is what both
// libraries are asked for.
static_assert(std::endian::native == std::endian::little);

// Each side is tested before the product, so the multiplication works on bounded numbers.
bool Fits(unsigned width, unsigned height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         static_cast<unsigned long>(width) * height <= kMaxPixels;
}

cairo_surface_t* NewSurface(unsigned width, unsigned height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                        static_cast<int>(height));
  // On failure cairo returns a surface in an error state, not null, so the status has to be asked.
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) return surface;
  cairo_surface_destroy(surface);
  return nullptr;
}

// cairo keeps colours multiplied by alpha; libpng hands them out straight.
void Premultiply(cairo_surface_t* surface) {
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < height; ++y) {
    unsigned char* pixel = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, pixel += 4) {
      const unsigned alpha = pixel[3];
      // Opaque pixels would not change. Otherwise 127 is added to round to nearest: colour 200 at
      // alpha 128 becomes 25727 / 255, which is 100.
      if (alpha == 255) continue;
      for (int c = 0; c < 3; ++c) pixel[c] = static_cast<unsigned char>((pixel[c] * alpha + 127) / 255);
    }
  }
  cairo_surface_mark_dirty(surface);
}

cairo_surface_t* DecodePng(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return nullptr;
  cairo_surface_t* surface = Fits(image.width, image.height) ? NewSurface(image.width, image.height) : nullptr;
  if (!surface) {
    png_image_free(&image);
    return nullptr;
  }
  // Has libpng convert whatever the file holds to four bytes per pixel; it must be set before the
  // read is finished.
  image.format = PNG_FORMAT_BGRA;
  // cairo requires a flush before its pixels are written directly and a dirty mark afterwards,
  // which Premultiply sets.
  cairo_surface_flush(surface);
  const bool read = png_image_finish_read(&image, nullptr, cairo_image_surface_get_data(surface),
                                          cairo_image_surface_get_stride(surface), nullptr) != 0;
  png_image_free(&image);
  if (!read) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  Premultiply(surface);
  return surface;
}

// Needs no Premultiply: JPEG has no alpha, and the library writes 255 there. The surface stays
// null unless each step succeeds, and the decoder is released at the single exit below.
cairo_surface_t* DecodeJpeg(std::string_view bytes) {
  tjhandle decoder = tjInitDecompress();
  if (!decoder) return nullptr;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  cairo_surface_t* surface = nullptr;
  if (tjDecompressHeader3(decoder, data, size, &width, &height, &subsampling, &colorspace) == 0 &&
      Fits(static_cast<unsigned>(width), static_cast<unsigned>(height))) {
    surface = NewSurface(static_cast<unsigned>(width), static_cast<unsigned>(height));
  }
  if (surface) {
    cairo_surface_flush(surface);
    // TJFLAG_LIMITSCANS refuses progressive files with an absurd number of scans (slow to
    // decode on purpose); a warning, such as data cut short, also counts as not decoded.
    if (tjDecompress2(decoder, data, size, cairo_image_surface_get_data(surface), width,
                      cairo_image_surface_get_stride(surface), height, TJPF_BGRA, TJFLAG_LIMITSCANS) != 0) {
      cairo_surface_destroy(surface);
      surface = nullptr;
    } else {
      cairo_surface_mark_dirty(surface);
    }
  }
  tjDestroy(decoder);
  return surface;
}

}  // namespace

// Oversized input and unknown signatures give null. A file name or extension plays no part.
cairo_surface_t* Decode(std::string_view bytes) {
  if (bytes.size() > kMaxBytes) return nullptr;
  static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
  static constexpr std::string_view kJpeg("\xFF\xD8\xFF", 3);
  if (bytes.starts_with(kPng)) return DecodePng(bytes);
  if (bytes.starts_with(kJpeg)) return DecodeJpeg(bytes);
  return nullptr;
}

}  // namespace DuiLib::image_decoder
