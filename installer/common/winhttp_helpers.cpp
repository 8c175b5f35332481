/*
 * Fills a WinHttpTransfer with one request's settings, runs it on the calling thread and copies
 * its outcome into an HttpResult. Settings go in before Execute and results come out after it,
 * since the client carries both. A RequestMonitor is created before the transfer and receives the
 * finished result just before it is returned.
 */
#include "common/winhttp_helpers.h"

#include <cwchar>

#include "common/post_limits.h"
#include "common/request_monitor.h"
#include "common/text_util.h"

namespace {

// The client gives "404" when no status was read, so a request that never got an answer also
// yields 404 here; error_code has to be read beside it.
std::int32_t StatusOf(const WinHttpTransfer& client) {
  return static_cast<std::int32_t>(std::wcstol(client.GetStatusCode().c_str(), nullptr, 10));
}

}  // namespace

HttpResult WinHttpPost(const std::string& url, const std::string& body, const std::string& content_type) {
  const RequestMonitor monitor(url, body);
  WinHttpTransfer client(Utf8ToWide(url), nullptr);
  client.SetRequestBody(body);
  client.SetMaxBodyBytes(post_limits::kMaxReplyBytes);
  client.SetTimeLimit(post_limits::TimeoutMs());
  // Content-Length counts the bytes of the body, not its characters. Every header line ends in
  // CRLF.
  client.SetExtraHeaders(L"Content-Length: " + std::to_wstring(body.size()) + L"\r\nContent-Type: " +
                         Utf8ToWide(content_type) + L"\r\nDuv-Access-Businessid: pc_kio\r\n");
  client.Execute(false, L"POST");
  HttpResult result;
  result.http_code = StatusOf(client);
  result.body = WideToUtf8(client.ResponseText());
  result.header = WideToUtf8(client.RawHeaders());
  result.error_code = static_cast<std::int32_t>(client.ErrorCode());
  monitor.Report(result);
  return result;
}

HttpResult WinHttpDownload(const std::string& url, const std::wstring& file_path,
                           const std::function<void(double)>& progress, const std::optional<HttpTimeouts>& timeouts,
                           std::uint64_t max_bytes, LowSpeedLimit low_speed, std::stop_token stop) {
  const std::wstring wide_url = Utf8ToWide(url);
  const RequestMonitor monitor(WideToUtf8(wide_url));
  WinHttpTransfer client(wide_url, progress);
  if (timeouts) client.SetTimeouts(*timeouts);
  client.SetOutputFile(file_path);
  client.SetMaxBodyBytes(max_bytes);
  client.SetLowSpeedLimit(low_speed);
  {
    // Leaving this block unregisters the callback and waits for one running on another thread, so
    // Cancel cannot touch the client once its results are being read.
    const std::stop_callback cancel(stop, [&client] { client.Cancel(); });
    client.Execute(true, L"GET");
  }
  HttpResult result;
  result.header = WideToUtf8(client.RawHeaders());
  result.http_code = StatusOf(client);
  result.error_code = static_cast<std::int32_t>(client.ErrorCode());
  // A redirect that was not followed, or an interim answer, holds no file: the download failed.
  if (result.error_code == 0 && (result.http_code < 200 || (result.http_code >= 300 && result.http_code < 400)))
    result.error_code = static_cast<std::int32_t>(result.http_code >= 300 ? ERROR_WINHTTP_REDIRECT_FAILED
                                                                          : ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
  // Reported after the correction above: a 302 with error 0 reaches the monitor as
  // ERROR_WINHTTP_REDIRECT_FAILED, just as the caller sees it.
  monitor.Report(result);
  return result;
}
