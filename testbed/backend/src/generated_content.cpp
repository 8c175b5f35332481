/*
 * Computes file content from a seed and a position instead of storing it, and hashes both such
 * content and real files so the two can be compared. Content is a sequence of 8-byte blocks, each
 * depending on the seed and its own index alone. FillGeneratedContent cuts the requested range out
 * of those blocks, and the MD5 functions feed a shared wrapper in 1 MiB pieces, so memory use
 * stays flat whatever the size.
 */
#include "backend/generated_content.h"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace backend {
namespace {

// splitmix64 of the 8-byte block index: every block differs, so a byte at a wrong offset shows.
std::uint64_t Block(std::uint32_t seed, std::uint64_t index) {
  // The seed is widened before adding 1, so the largest seed does not wrap to 0; the 1 keeps seed
  // 0 from leaving block 0 all zero.
  std::uint64_t z = index + 0x9E3779B97F4A7C15ull * (static_cast<std::uint64_t>(seed) + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

class Md5 {
 public:
  Md5() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr); }
  void Update(const char* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  // Finalises the context, so call it once, after the last Update.
  std::string Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &length);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
      text += hex[digest[i] >> 4];
      text += hex[digest[i] & 15];
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

}  // namespace

void FillGeneratedContent(std::uint32_t seed, std::uint64_t offset, char* out, std::size_t size) {
  while (size > 0) {
    const std::uint64_t value = Block(seed, offset / 8);
    const std::size_t skip = offset % 8;
    // Offset 13 with size 10 takes 3 bytes from block 1 (skip 5), then 7 from block 2.
    const std::size_t take = std::min<std::size_t>(8 - skip, size);
    std::memcpy(out, reinterpret_cast<const char*>(&value) + skip, take);
    out += take;
    offset += take;
    size -= take;
  }
}

std::string GeneratedContentMd5(std::uint32_t seed, std::uint64_t size) {
  Md5 md5;
  std::vector<char> buffer(1 << 20);
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
    FillGeneratedContent(seed, offset, buffer.data(), chunk);
    md5.Update(buffer.data(), chunk);
    offset += chunk;
  }
  return md5.Hex();
}

std::string FileMd5(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "missing";
  Md5 md5;
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and ends the loop, so gcount() is hashed rather than
    // the buffer size.
    md5.Update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  return md5.Hex();
}

}  // namespace backend
