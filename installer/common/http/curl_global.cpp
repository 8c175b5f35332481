/*
 * Sets libcurl up once per process, then clears the proxy settings in two passes: names ending in
 * "_proxy" are collected from the environment block first and removed afterwards.
 */
#include "common/http/curl_global.h"

#include <winsock2.h>  // before <windows.h>: libcurl's header includes it
#include <windows.h>

#include <curl/curl.h>

#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/text_util.h"

namespace {

// libcurl reads "<scheme>_proxy" (and most in upper case too), "all_proxy" and "no_proxy".
bool IsProxyVariable(std::wstring_view name) {
  constexpr std::wstring_view kSuffix = L"_proxy";
  return name.size() >= kSuffix.size() && EqualsNoCase(name.substr(name.size() - kSuffix.size()), kSuffix);
}

}  // namespace

void InitCurlGlobal() {
  static std::once_flag once;
  // Concurrent callers wait here until the first one has finished, removal included.
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_ALL);
    std::atexit(curl_global_cleanup);
    // Holds copies, because the views below point into the block, which is freed before the
    // removal loop.
    std::vector<std::wstring> names;
    if (LPWCH block = GetEnvironmentStringsW()) {
      for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // Starting at index 1, "=C:=C:\dir" gives the name "=C:" instead of an empty one.
        const std::size_t equals = text.find(L'=', 1);  // "=C:=..." entries start with '='
        const std::wstring_view name = text.substr(0, equals);
        if (IsProxyVariable(name)) names.emplace_back(name);
      }
      FreeEnvironmentStringsW(block);
    }
    for (const auto& name : names) SetEnvironmentVariableW(name.c_str(), nullptr);
  });
}
