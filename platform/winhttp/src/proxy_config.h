// The machine's proxy facts as WinHTTP would find them, read from the system root's settings:
// the current user's Internet settings and the answer of automatic proxy discovery. Stateless
// reads; any thread.
#pragma once

#include <optional>
#include <string>

namespace winhttp {

struct UserProxyConfig {
  bool auto_detect = false;
  std::wstring auto_config_url;
  std::wstring proxy;
  std::wstring bypass;
};

UserProxyConfig ReadUserProxyConfig();

// The proxy list discovery yields ("" for a direct connection); none when discovery fails.
std::optional<std::wstring> DiscoverProxy();

// A WinHTTP bypass list ("a;b <local>") in libcurl's form ("a,b"); "<local>" has no equivalent
// there and is left out.
std::string BypassListForCurl(const std::wstring& bypass);

}  // namespace winhttp
