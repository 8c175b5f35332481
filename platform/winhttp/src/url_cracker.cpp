/*
 * Cuts an absolute URL from left to right into views: scheme, then authority up to the first "/",
 * "?" or "#", then path and extra. The scheme sets a default port, which an explicit one in the
 * authority replaces. A part that breaks the rules ends the call with no result, so callers do not
 * see a half-filled CrackedUrl.
 */
#include "url_cracker.h"

#include "win32/wide.h"
#include "winhttp.h"

namespace winhttp {

std::optional<CrackedUrl> CrackUrl(std::wstring_view url) {
  CrackedUrl cracked;
  const auto scheme_end = url.find(L"://");
  if (scheme_end == std::wstring_view::npos) return std::nullopt;
  cracked.scheme = url.substr(0, scheme_end);
  if (platform::EqualsNoCase(cracked.scheme, L"http")) {
    cracked.scheme_number = INTERNET_SCHEME_HTTP;
    cracked.port = INTERNET_DEFAULT_HTTP_PORT;
  } else if (platform::EqualsNoCase(cracked.scheme, L"https")) {
    cracked.scheme_number = INTERNET_SCHEME_HTTPS;
    cracked.port = INTERNET_DEFAULT_HTTPS_PORT;
  } else {
    return std::nullopt;
  }
  std::wstring_view rest = url.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of(L"/?#");
  std::wstring_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::wstring_view::npos ? std::wstring_view() : rest.substr(authority_end);
  // The last "@" ends the credentials, so a password may contain one: "u:p@x@h" gives user "u",
  // password "p@x" and host "h".
  if (const auto at = authority.rfind(L'@'); at != std::wstring_view::npos) {
    const std::wstring_view credentials = authority.substr(0, at);
    const auto colon = credentials.find(L':');
    cracked.user = credentials.substr(0, colon);
    if (colon != std::wstring_view::npos) cracked.password = credentials.substr(colon + 1);
    authority = authority.substr(at + 1);
  }
  const auto colon = authority.rfind(L':');
  if (colon != std::wstring_view::npos && authority.find(L']') == std::wstring_view::npos) {
    const std::wstring_view port = authority.substr(colon + 1);
    // Five digits at most keep the sum below 100000, so it cannot overflow before the range check.
    if (port.empty() || port.size() > 5) return std::nullopt;
    int number = 0;
    for (const wchar_t digit : port) {
      if (digit < L'0' || digit > L'9') return std::nullopt;
      number = number * 10 + (digit - L'0');
    }
    if (number == 0 || number > 65535) return std::nullopt;
    cracked.port = number;
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::nullopt;
  cracked.host = authority;
  const auto extra_start = rest.find_first_of(L"?#");
  cracked.path = rest.substr(0, extra_start);
  if (cracked.path.empty()) cracked.path = L"/";
  if (extra_start != std::wstring_view::npos) cracked.extra = rest.substr(extra_start);
  return cracked;
}

}  // namespace winhttp
