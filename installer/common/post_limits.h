// The bounds of a JSON POST's reply that both routes (libcurl and WinHTTP) apply while it
// arrives: its size, and how long the whole request may take. Free functions; any thread.
#pragma once

#include <windows.h>

#include <cstddef>

namespace post_limits {

// A reply larger than this is no answer of the back end's: the transfer ends as a failure.
inline constexpr std::size_t kMaxReplyBytes = 8 * 1024 * 1024;

// The longest a POST may take in all, redirects and attempts included: the setting
// "http_post_timeout_ms" (60000 when it is not a positive number), so a server that drips its
// answer cannot hold the caller for long.
DWORD TimeoutMs();

}  // namespace post_limits
