/*
 * Turns an object name into a file path: the name is split at backslashes, a namespace folder is
 * chosen, and each part is encoded and appended. The first part that cannot be a file name ends
 * the work with the last error set.
 */
#include "object_name.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "win32/base.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace platform::kernel::object_name {
namespace {

constexpr std::size_t kMaxComponentBytes = 255;

std::vector<std::wstring_view> Split(std::wstring_view name) {
  std::vector<std::wstring_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find(L'\\', start);
    parts.push_back(name.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start));
    if (end == std::wstring_view::npos) return parts;
    start = end + 1;
  }
}

// "a/b" becomes "a%2Fb" and a part that is just ".." becomes "%2E%2E", while the dot in "a.b"
// stays. Encoding '%' too keeps a name that already contains "%2F" distinct.
std::string Encode(std::wstring_view component) {
  const std::string utf8 = WideToUtf8(component);
  const bool dots_only = utf8 == "." || utf8 == "..";
  std::string encoded;
  encoded.reserve(utf8.size());
  for (const char c : utf8) {
    if (c == '/' || c == '\0' || c == '%' || (dots_only && c == '.')) {
      encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      encoded += c;
    }
  }
  return encoded;
}

}  // namespace

std::optional<std::filesystem::path> ToPath(const std::filesystem::path& kernel_object_dir, std::wstring_view name) {
  std::vector<std::wstring_view> parts = Split(name);
  std::filesystem::path path = kernel_object_dir;
  // A prefix counts only with something after it, so the bare name Global becomes Local/Global.
  if (parts.size() > 1 && (parts.front() == L"Global" || parts.front() == L"Local")) {
    path /= WideToUtf8(parts.front());
    parts.erase(parts.begin());
  } else {
    path /= "Local";
  }
  for (const std::wstring_view part : parts) {
    // Empty parts come from an empty name or a leading, trailing or doubled backslash.
    if (part.empty()) {
      SetLastError(ERROR_INVALID_NAME);
      return std::nullopt;
    }
    std::string encoded = Encode(part);
    // Measured after encoding, where one byte can grow to three.
    if (encoded.size() > kMaxComponentBytes) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return std::nullopt;
    }
    path /= encoded;
  }
  return path;
}

std::optional<std::filesystem::path> ToPath(std::wstring_view name) {
  return ToPath(SystemRoot::Get().KernelObjectDir(), name);
}

}  // namespace platform::kernel::object_name
