// Reader of the install-configuration block a distribution channel appends to the installer's
// file: the last 40 bytes are a trailer (u16 magic 0x0EF4, u32 little-endian payload length N,
// 32 hex characters of the payload's MD5 in either case, a 0 byte, one reserved byte) and the N
// bytes before it are UTF-8 JSON padded with NUL bytes. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace config_block {

inline constexpr std::uint16_t kMagic = 0x0EF4;
inline constexpr std::size_t kTrailerSize = 40;

enum class Status {
  kOk,
  kFileUnreadable,     // cannot open the file or read its size
  kTrailerUnreadable,  // the last 40 bytes cannot be read
  kNoBlock,            // wrong magic, N of 0 or larger than the file
  kPayloadUnreadable,  // the N bytes cannot be read
  kDigestMismatch,
};

struct Result {
  Status status = Status::kFileUnreadable;
  std::string text;  // the payload up to its first NUL byte, when status is kOk
};

// Reads the block at the end of the file at `path` (a Windows path).
Result Read(const std::wstring& path);

}  // namespace config_block
