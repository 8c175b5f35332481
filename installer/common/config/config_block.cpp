/*
 * Reads the block from the end of the file backwards: trailer, then payload, then digest check,
 * then the cut at the first NUL. Each check guards the arithmetic or the read that follows it, so
 * their order matters. A failed step returns at once with its own status and an empty text.
 */
#include "common/config/config_block.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <vector>

#include "common/base/md5.h"
#include "common/base/scoped_handle.h"

namespace config_block {
namespace {

// Seeks from the start of the file on each call, so calls do not depend on each other's position.
// A short read counts as failure.
bool ReadAt(HANDLE file, std::uint64_t offset, void* buffer, DWORD size) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return false;
  DWORD read = 0;
  return ReadFile(file, buffer, size, &read, nullptr) && read == size;
}

// `stored` must have at least 33 readable bytes, and `computed` sets how many of them are
// compared.
bool SameDigest(const std::string& computed, const unsigned char* stored) {
  if (stored[32] != 0) return false;  // the digest text must end right after 32 characters
  return std::equal(computed.begin(), computed.end(), stored, [](char a, unsigned char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(b);
  });
}

}  // namespace

Result Read(const std::wstring& path) {
  Result result;
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file.valid() || !GetFileSizeEx(file.get(), &size)) return result;
  const std::uint64_t file_size = static_cast<std::uint64_t>(size.QuadPart);

  unsigned char trailer[kTrailerSize] = {};
  // The size test comes first because the unsigned subtraction would wrap around for a file
  // shorter than the trailer.
  if (file_size < kTrailerSize || !ReadAt(file.get(), file_size - kTrailerSize, trailer, kTrailerSize)) {
    result.status = Status::kTrailerUnreadable;
    return result;
  }
  // The fields are put together byte by byte, so neither alignment nor struct padding matters: F4
  // 0E gives 0x0EF4. The length sits at offset 2, the digest at 6 and its closing 0 at 38.
  const std::uint16_t magic = static_cast<std::uint16_t>(trailer[0] | (trailer[1] << 8));
  const std::uint32_t length = static_cast<std::uint32_t>(trailer[2]) | (static_cast<std::uint32_t>(trailer[3]) << 8) |
                               (static_cast<std::uint32_t>(trailer[4]) << 16) |
                               (static_cast<std::uint32_t>(trailer[5]) << 24);
  // The digest helper takes a signed 32-bit length, so larger payloads are not a block either.
  if (magic != kMagic || length == 0 || length > file_size - kTrailerSize ||
      length > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    result.status = Status::kNoBlock;
    return result;
  }

  std::vector<unsigned char> payload(length, 0);
  // In a file of 1000 bytes with a length of 100, the payload starts at 1000 - 40 - 100 = 860.
  if (!ReadAt(file.get(), file_size - kTrailerSize - length, payload.data(), length)) {
    result.status = Status::kPayloadUnreadable;
    return result;
  }
  if (!SameDigest(Md5Hex(payload.data(), static_cast<int>(length)), trailer + 6)) {
    result.status = Status::kDigestMismatch;
    return result;
  }
  // The digest covers the NUL padding too, so the text is cut only after the comparison.
  const auto end = std::find(payload.begin(), payload.end(), 0);
  result.text.assign(payload.begin(), end);
  result.status = Status::kOk;
  return result;
}

}  // namespace config_block
