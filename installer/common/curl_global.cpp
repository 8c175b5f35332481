/*
 * Initialises libcurl once per process and removes the proxy variables from the environment, so
 * that later transfers do not pick up a proxy from there. Concurrent first callers wait until both
 * steps are done.
 */
#include "common/curl_global.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace {

// libcurl reads "<scheme>_proxy" (and most in upper case too), "all_proxy" and "no_proxy".
bool IsProxyVariable(const char* entry) {
  const char* equals = std::strchr(entry, '=');
  const std::size_t length = equals ? static_cast<std::size_t>(equals - entry) : std::strlen(entry);
  constexpr std::size_t kSuffixLength = 6;  // "_proxy"
  // Only the name before "=" is compared, ignoring case, so "HTTPS_PROXY=x" matches.
  return length >= kSuffixLength && strncasecmp(entry + length - kSuffixLength, "_proxy", kSuffixLength) == 0;
}

}  // namespace

void InitCurlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_ALL);
    std::atexit(curl_global_cleanup);
    // The names are collected first because unsetenv changes the very array being walked.
    std::vector<std::string> names;
    for (char** entry = environ; entry && *entry; ++entry) {
      if (!IsProxyVariable(*entry)) continue;
      const char* equals = std::strchr(*entry, '=');
      names.emplace_back(*entry, equals ? static_cast<std::size_t>(equals - *entry) : std::strlen(*entry));
    }
    for (const auto& name : names) unsetenv(name.c_str());
  });
}
