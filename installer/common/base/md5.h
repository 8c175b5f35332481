// MD5 digests (RFC 1321) of buffers and files, as upper-case hex, computed by OpenSSL.
// Md5Context is one running digest owned by its caller and used by one thread at a time; the
// free functions are stateless and may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

class Md5Context final {
 public:
  using Digest = std::array<std::uint8_t, 16>;

  Md5Context();
  ~Md5Context();
  Md5Context(const Md5Context&) = delete;
  Md5Context& operator=(const Md5Context&) = delete;

  void Update(const void* data, std::size_t size);
  // The digest of everything given so far; the context then starts over.
  Digest Finish();

 private:
  evp_md_ctx_st* context_;
};

// 32 upper-case hex characters; a negative length counts as empty.
std::string Md5Hex(const void* data, std::int32_t length);

// The file's digest, read in blocks of 64 KiB (a read error ends the data as the end of the
// file does), or "null" when the file cannot be opened.
std::string Md5File(std::wstring_view path);
