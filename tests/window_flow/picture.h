// Pictures for the install window's tests.
#pragma once

#include <string>

namespace window_test {

// A PNG picture of `width` × `height` pixels in one colour.
std::string PngBytes(int width, int height, unsigned rgb = 0x3366cc);
// A PNG picture of `width` × `height` pixels of noise, which does not compress (about three
// bytes a pixel).
std::string NoisePngBytes(int width, int height);

}  // namespace window_test
