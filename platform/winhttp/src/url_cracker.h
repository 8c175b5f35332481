// Splits an absolute http(s) URL into the parts WinHttpCrackUrl reports. Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace winhttp {

struct CrackedUrl {
  std::wstring scheme;
  int scheme_number = 0;  // INTERNET_SCHEME_HTTP or INTERNET_SCHEME_HTTPS
  std::wstring user;
  std::wstring password;
  std::wstring host;
  int port = 0;
  std::wstring path;   // "/..." (at least "/"), without the query
  std::wstring extra;  // "?..." and "#...", or empty
};

// None for a URL that is not absolute http(s) with a host and a valid port.
std::optional<CrackedUrl> CrackUrl(std::wstring_view url);

}  // namespace winhttp
