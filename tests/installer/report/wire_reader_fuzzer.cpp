// libFuzzer target over the readers of collector bytes (built only with clang).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "read_untrusted.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wire_test::ReadUntrusted(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
