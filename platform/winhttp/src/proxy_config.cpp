/*
 * Turns settings strings into WinHTTP's wide-character proxy facts, and a WinHTTP bypass list into
 * libcurl's. An unset user setting reads as off or empty, while an unset discovery answer counts
 * as a failed discovery.
 */
#include "proxy_config.h"

#include "win32/system_root.h"
#include "win32/wide.h"

namespace winhttp {

UserProxyConfig ReadUserProxyConfig() {
  const auto& root = platform::SystemRoot::Get();
  UserProxyConfig config;
  config.auto_detect = root.Setting("ie_proxy_auto_detect", "0") == "1";
  config.auto_config_url = platform::Utf8ToWide(root.Setting("ie_proxy_auto_config_url", ""));
  config.proxy = platform::Utf8ToWide(root.Setting("ie_proxy_server", ""));
  config.bypass = platform::Utf8ToWide(root.Setting("ie_proxy_bypass", ""));
  return config;
}

std::optional<std::wstring> DiscoverProxy() {
  // Passed as the default, so that getting it back means the setting is absent; "DIRECT" is an
  // answer of its own and gives an empty string.
  constexpr const char* kMissing = "\x01";
  const std::string answer = platform::SystemRoot::Get().Setting("auto_proxy_result", kMissing);
  if (answer == kMissing) return std::nullopt;
  if (answer == "DIRECT") return std::wstring();
  return platform::Utf8ToWide(answer);
}

std::string BypassListForCurl(const std::wstring& bypass) {
  std::string list;
  std::string entry;
  const auto flush = [&] {
    if (!entry.empty() && entry != "<local>") list += (list.empty() ? "" : ",") + entry;
    entry.clear();
  };
  for (const char c : platform::WideToUtf8(bypass)) {
    if (c == ';' || c == ' ' || c == ',' || c == '\t') flush();
    else entry += c;
  }
  // The last entry has no separator after it. Traced: "a; b <local>" gives "a", an empty entry,
  // "b" and the dropped "<local>", so "a,b".
  flush();
  return list;
}

}  // namespace winhttp
