// The WinHTTP HTTP helpers: the second route callers take after a libcurl helper failed. Each
// makes one blocking request through its own WinHttpTransfer on the caller's thread and reports
// it through a RequestMonitor, returning an HttpResult like the libcurl helpers. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "common/http_result.h"
#include "common/winhttp_client.h"

// POST of `body` with Content-Length, the given Content-Type and the business id. The answer is
// bounded as the libcurl route's (post_limits): beyond the reply cap it fails with
// ERROR_WINHTTP_INVALID_SERVER_RESPONSE, past the post time limit with ERROR_WINHTTP_TIMEOUT.
HttpResult WinHttpPost(const std::string& url, const std::string& body, const std::string& content_type);

// GET streamed into `file_path`. The file is replaced only by the complete body of a 2xx answer
// (an empty body makes no file); any other final status is a failure. `progress` (may be empty)
// gets the percent of the announced Content-Length. With `max_bytes` (0: none), a body that
// grows beyond it ends the transfer with ERROR_WINHTTP_INVALID_SERVER_RESPONSE while it arrives;
// with `low_speed`, one that arrives too slowly ends it with ERROR_WINHTTP_TIMEOUT. A stop of
// `stop` closes the request: the download ends with ERROR_WINHTTP_OPERATION_CANCELLED.
HttpResult WinHttpDownload(const std::string& url, const std::wstring& file_path,
                           const std::function<void(double)>& progress,
                           const std::optional<HttpTimeouts>& timeouts = std::nullopt, std::uint64_t max_bytes = 0,
                           LowSpeedLimit low_speed = {}, std::stop_token stop = {});
