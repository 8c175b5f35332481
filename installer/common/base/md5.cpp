/*
 * Runs bytes through an OpenSSL digest context and turns the sixteen result bytes into hex. Md5Hex
 * and Md5File each use a context of their own, fed through Update and read once with Finish.
 */
#include "common/base/md5.h"

#include <openssl/evp.h>
#include <windows.h>

#include <vector>

#include "common/base/text_util.h"

namespace {

constexpr DWORD kFileBlockSize = 65536;

}  // namespace

// When OpenSSL gives no context, Update does nothing and Finish returns sixteen zero bytes.
Md5Context::Md5Context() : context_(EVP_MD_CTX_new()) {
  if (context_ != nullptr) EVP_DigestInit_ex(context_, EVP_md5(), nullptr);
}

Md5Context::~Md5Context() { EVP_MD_CTX_free(context_); }

void Md5Context::Update(const void* data, std::size_t size) {
  if (context_ != nullptr && size > 0) EVP_DigestUpdate(context_, data, size);
}

Md5Context::Digest Md5Context::Finish() {
  Digest digest{};
  if (context_ == nullptr) return digest;
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_, digest.data(), &length);
  // A finished context takes no more data until it is initialised again.
  EVP_DigestInit_ex(context_, EVP_md5(), nullptr);
  return digest;
}

std::string Md5Hex(const void* data, std::int32_t length) {
  Md5Context context;
  if (length > 0) context.Update(data, static_cast<std::size_t>(length));
  const auto digest = context.Finish();
  return ToHexUpper(digest.data(), digest.size());
}

std::string Md5File(std::wstring_view path) {
  const std::wstring file_name(path);
  // Shared for reading only, so the open fails while another handle has write access to the file.
  HANDLE file = CreateFileW(file_name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "null";
  Md5Context context;
  std::vector<std::uint8_t> block(kFileBlockSize);
  DWORD read = 0;
  while (ReadFile(file, block.data(), kFileBlockSize, &read, nullptr) && read > 0) context.Update(block.data(), read);
  CloseHandle(file);
  const auto digest = context.Finish();
  return ToHexUpper(digest.data(), digest.size());
}
