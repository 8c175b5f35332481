/*
 * Reads the limit from the built-in settings at each call; unreadable text such as "abc" parses as
 * 0 and gives the default.
 */
#include "common/post_limits.h"

#include <cstdlib>

#include "common/built_in_settings.h"

namespace post_limits {

DWORD TimeoutMs() {
  constexpr DWORD kDefaultMs = 60000;
  const long configured = std::strtol(built_in_settings::Get("http_post_timeout_ms").c_str(), nullptr, 10);
  return configured > 0 ? static_cast<DWORD>(configured) : kDefaultMs;
}

}  // namespace post_limits
