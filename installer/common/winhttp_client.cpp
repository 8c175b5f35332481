/*
 * Carries out one HTTP or HTTPS request synchronously and keeps its status, headers and body in
 * the object. Execute checks its input, opens session, connection and request, and runs Attempt up
 * to three times on the same request handle; an attempt sends, reads the headers, then receives
 * the body into memory or a staged file and decodes text. An overall deadline, if set, spans all
 * attempts. The request handle is shared with Cancel under cancel_mutex_, so another thread can
 * close it and end a blocked call.
 */
#include "common/winhttp_client.h"

#include <algorithm>
#include <cwctype>
#include <limits>

#include "common/regex_find_all.h"
#include "common/staged_file.h"

namespace {

constexpr int kAttempts = 3;
constexpr DWORD kHostNameChars = 260;
constexpr DWORD kUrlPathChars = 1300;
constexpr std::size_t kInitialBodyCapacity = 10240;

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

// The first capture of `pattern` in `text`, or empty.
std::wstring FirstCapture(const std::wstring& pattern, const std::wstring& text) {
  std::vector<std::wstring> found;
  return RegexFindAll(pattern, text, found) && !found.empty() ? found.front() : std::wstring();
}

void FreeGlobalString(LPWSTR text) {
  if (text) GlobalFree(text);
}

// Queries one header text (the size first, then the text); false when the query fails.
bool QueryHeaderText(HINTERNET request, DWORD level, std::wstring& out) {
  DWORD size = 0;
  // This call is meant to fail and only report the size in bytes. For the status "200" it gives 8
  // with the terminator; the second call gives 6 without it, so the text is cut to 3 characters.
  WinHttpQueryHeaders(request, level, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, level, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return false;
  text.resize(size / sizeof(wchar_t));
  out = std::move(text);
  return true;
}

}  // namespace

WinHttpTransfer::WinHttpTransfer(std::wstring url, ProgressCallback progress)
    : url_(std::move(url)), progress_(std::move(progress)) {}

// Only the session outlives Execute, which closes the connection and request handles itself.
WinHttpTransfer::~WinHttpTransfer() {
  if (session_) WinHttpCloseHandle(session_);
}

void WinHttpTransfer::SetProxy(std::wstring proxy, std::wstring user, std::wstring password) {
  proxy_ = std::move(proxy);
  proxy_user_ = std::move(user);
  proxy_password_ = std::move(password);
}

std::wstring WinHttpTransfer::GetStatusCode() const { return status_text_.empty() ? L"404" : status_text_; }

void WinHttpTransfer::Execute(bool binary, const std::wstring& verb_in) {
  if (url_.empty()) {
    error_code_ = ERROR_PATH_NOT_FOUND;
    return;
  }
  std::wstring verb;
  // Only all-upper or all-lower spelling is accepted; "Get" is refused with
  // ERROR_INVALID_PARAMETER.
  if (verb_in == L"GET" || verb_in == L"get") verb = L"GET";
  else if (verb_in == L"POST" || verb_in == L"post") verb = L"POST";
  else {
    error_code_ = ERROR_INVALID_PARAMETER;
    return;
  }
  if (!session_) {
    session_ = WinHttpOpen(user_agent_.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session_) {
      RecordLastError();
      return;
    }
  }
  WinHttpSetTimeouts(session_, timeouts_.resolve, timeouts_.connect, timeouts_.send, timeouts_.receive);
  // One deadline for all attempts together; BoundNextCall ignores it while time_limit_ms_ is 0.
  deadline_ = GetTickCount64() + time_limit_ms_;

  wchar_t host[kHostNameChars] = {};
  wchar_t path[kUrlPathChars] = {};
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = kHostNameChars;
  // With no buffer for the extra part, the query string stays in path and goes out with the
  // request.
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = kUrlPathChars;
  if (!WinHttpCrackUrl(url_.c_str(), 0, 0, &parts)) return;
  const HINTERNET connection = WinHttpConnect(session_, host, parts.nPort, 0);
  if (!connection) return;
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  const HINTERNET request = WinHttpOpenRequest(connection, verb.c_str(), path, nullptr, WINHTTP_NO_REFERER,
                                               WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (!request) {
    WinHttpCloseHandle(connection);
    return;
  }
  // Added once: the request handle keeps them for every attempt, and adding them again would
  // coalesce each value with itself.
  if (!extra_headers_.empty() &&
      !WinHttpAddRequestHeaders(request, extra_headers_.c_str(), static_cast<DWORD>(-1),
                                WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON))
    RecordLastError();
  if (!cookie_.empty()) {
    const std::wstring line = L"Cookie: " + cookie_;
    if (!WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON))
      RecordLastError();
  }
  // On refusal TakeRequest has closed the request already, which leaves only the connection to
  // close.
  if (!TakeRequest(request)) {
    WinHttpCloseHandle(connection);
    return;
  }
  // True from Attempt means that no further try is made, not that the transfer succeeded.
  for (int attempt = 0; attempt < kAttempts && !Cancelled(); ++attempt)
    if (Attempt(request, binary, verb)) break;
  ReleaseRequest(request);
  WinHttpCloseHandle(connection);
}

// Closing the handle makes a WinHTTP call blocked on it in another thread return with an error.
// Clearing open_request_ tells ReleaseRequest not to close it a second time.
void WinHttpTransfer::Cancel() {
  std::lock_guard lock(cancel_mutex_);
  cancelled_ = true;
  if (open_request_) WinHttpCloseHandle(open_request_);
  open_request_ = nullptr;
}

bool WinHttpTransfer::Cancelled() {
  std::lock_guard lock(cancel_mutex_);
  return cancelled_;
}

// Checking the flag and publishing the handle under one lock leaves no gap: a Cancel comes either
// before, and the request is closed here, or after, and finds open_request_ set.
bool WinHttpTransfer::TakeRequest(HINTERNET request) {
  std::lock_guard lock(cancel_mutex_);
  if (cancelled_) {
    WinHttpCloseHandle(request);
    error_code_ = ERROR_WINHTTP_OPERATION_CANCELLED;
    return false;
  }
  open_request_ = request;
  return true;
}

void WinHttpTransfer::ReleaseRequest(HINTERNET request) {
  std::lock_guard lock(cancel_mutex_);
  // A cancelled request was closed by Cancel already.
  if (open_request_ == request) WinHttpCloseHandle(request);
  open_request_ = nullptr;
  // Overwrites whatever error the closed handle caused, so a cancelled transfer reports the
  // cancellation.
  if (cancelled_) error_code_ = ERROR_WINHTTP_OPERATION_CANCELLED;
}

bool WinHttpTransfer::Attempt(HINTERNET request, bool binary, const std::wstring& verb) {
  // Each attempt starts clean, so the outcome is the last attempt's own.
  error_code_ = 0;
  if (!BoundNextCall(request)) return true;  // no time left for another attempt
  if (!proxy_.empty()) {
    WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy_.data(), nullptr};
    if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info)) RecordLastError();
    if (!proxy_user_.empty()) {
      if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY_USERNAME, proxy_user_.data(),
                            static_cast<DWORD>(proxy_user_.size())))
        RecordLastError();
      else if (!proxy_password_.empty() &&
               !WinHttpSetOption(request, WINHTTP_OPTION_PROXY_PASSWORD, proxy_password_.data(),
                                 static_cast<DWORD>(proxy_password_.size())))
        RecordLastError();
    }
  }
  if (!Send(request)) return false;
  for (std::size_t offset = 0; offset < request_body_.size();) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(request_body_.size() - offset, std::numeric_limits<DWORD>::max()));
    DWORD written = 0;
    if (!WinHttpWriteData(request, request_body_.data() + offset, chunk, &written) || written == 0) {
      RecordLastError();
      break;
    }
    offset += written;
  }
  if (!BoundNextCall(request)) return true;
  if (!WinHttpReceiveResponse(request, nullptr)) {
    RecordLastError();
    return false;
  }
  ReadHeaders(request);
  ReceiveBody(request, binary);
  if (!binary) Decode();
  // The braces capture the tag itself, so a non-empty result means the tag is present. A page with
  // <html> but no </html>, in upper or lower case, counts as truncated.
  if (verb == L"GET" && !FirstCapture(L"{<html>}", response_text_).empty() &&
      FirstCapture(L"{</html>}", response_text_).empty()) {
    error_code_ = ERROR_INVALID_DATA;  // a page cut short: ask again
    return false;
  }
  return true;
}

bool WinHttpTransfer::Send(HINTERNET request) {
  if (WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) return true;
  // Saved at once, because the proxy calls below can overwrite the thread's last error.
  const DWORD send_error = GetLastError();
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) {
    RecordLastError();
    return false;
  }
  // Becomes true only in the automatic-configuration branch, which sends again at once. The
  // fixed-proxy branch only sets the proxy and returns false, so that the next attempt uses it.
  bool sent = false;
  if (config.lpszAutoConfigUrl) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP;
    options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (WinHttpGetProxyForUrl(session_, url_.c_str(), &options, &info)) {
      if (WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info))
        sent = WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                  static_cast<DWORD>(request_body_.size()), 0);
      FreeGlobalString(info.lpszProxy);
      FreeGlobalString(info.lpszProxyBypass);
    } else {
      RecordLastError();
    }
  } else if (config.lpszProxy) {
    // The proxy serves the following attempts.
    WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, config.lpszProxy, config.lpszProxyBypass};
    if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info)) RecordLastError();
  }
  FreeGlobalString(config.lpszAutoConfigUrl);
  FreeGlobalString(config.lpszProxy);
  FreeGlobalString(config.lpszProxyBypass);
  // A send that never got through says why, unless a later step already did.
  if (!sent && error_code_ == 0) error_code_ = send_error;
  return sent;
}

void WinHttpTransfer::ReadHeaders(HINTERNET request) {
  if (QueryHeaderText(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, raw_headers_)) {
    // keep_charset_ pins the current charset_; otherwise the header's charset replaces it, and an
    // answer without one leaves it unchanged.
    if (!keep_charset_) {
      if (std::wstring charset = FirstCapture(L"charset={[A-Za-z0-9\\-_]+}", raw_headers_); !charset.empty())
        charset_ = std::move(charset);
    }
    // Cleared first, so an answer without the header does not inherit an earlier length; 0 means
    // unknown.
    expected_length_ = 0;
    const std::wstring length = FirstCapture(L"Content-Length: {[0-9]+}", raw_headers_);
    // Nineteen digits are at most 9999999999999999999, below 2^64, so std::stoull cannot overflow.
    if (!length.empty() && length.size() <= 19) expected_length_ = std::stoull(length);
  }
  std::wstring status;
  if (QueryHeaderText(request, WINHTTP_QUERY_STATUS_CODE, status)) {
    status_text_ = status;
    status_ = static_cast<int>(std::wcstol(status.c_str(), nullptr, 10));
  }
}

void WinHttpTransfer::ReceiveBody(HINTERNET request, bool binary) {
  body_.clear();
  body_.shrink_to_fit();
  received_length_ = 0;
  const bool to_file = binary && !output_file_.empty();
  if (!to_file) body_.reserve(kInitialBodyCapacity);
  StagedFile file(output_file_);
  bool whole = true;
  std::string chunk;
  ULONGLONG window_start = GetTickCount64();
  std::uint64_t window_bytes = 0;
  for (;;) {
    DWORD available = 0;
    if (!BoundNextCall(request)) {
      whole = false;
      break;
    }
    // Waits until data arrives; 0 bytes available means that the body has ended.
    if (!WinHttpQueryDataAvailable(request, &available)) {
      RecordLastError();
      whole = false;
      break;
    }
    if (low_speed_.bytes_per_second != 0 && low_speed_.window_ms != 0 &&
        GetTickCount64() - window_start >= low_speed_.window_ms) {
      // At 1000 bytes per second and a 30000 ms window, at least 30000 bytes must arrive. The
      // product is formed in 64 bits, as it could wrap in 32.
      const std::uint64_t least = std::uint64_t{low_speed_.bytes_per_second} * low_speed_.window_ms / 1000;
      if (received_length_ + available - window_bytes < least) {
        error_code_ = ERROR_WINHTTP_TIMEOUT;
        whole = false;
        break;
      }
      window_start = GetTickCount64();
      window_bytes = received_length_ + available;
    }
    Progress(received_length_);
    if (available == 0) break;
    // Written as a subtraction so that a large sum cannot wrap; received_length_ never exceeds the
    // limit, as each chunk passes this test first. With a limit of 1000 and 900 received, 200
    // available are refused because only 100 fit.
    if (max_body_bytes_ != 0 &&
        (expected_length_ > max_body_bytes_ || available > max_body_bytes_ - received_length_)) {
      error_code_ = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
      whole = false;
      break;
    }
    chunk.resize(available);
    DWORD read = 0;
    if (!WinHttpReadData(request, chunk.data(), available, &read)) {
      RecordLastError();
      whole = false;
      break;
    }
    if (to_file) {
      // The staged file is opened with the first data; after an empty body it is not open and
      // nothing is committed.
      if ((!file.IsOpen() && file.Open() != 0) || !file.Write(chunk.data(), read)) {
        error_code_ = ERROR_WRITE_FAULT;
        whole = false;
        break;
      }
    } else if (body_.capacity() < body_.size() + read + 1) {
      // Doubling keeps reallocations few and room for the zero byte after the data.
      std::size_t capacity = std::max(body_.capacity(), kInitialBodyCapacity);
      while (capacity < body_.size() + read + 1) capacity *= 2;
      // With capacity 10240, 10000 bytes held and 8192 read, 18193 are needed and 20480 are
      // reserved.
      body_.reserve(capacity);
    }
    if (!to_file) body_.append(chunk.data(), read);
    received_length_ += read;
  }
  Progress(received_length_);
  if (!file.IsOpen()) return;
  // An error page or a partial body must not become the output file, so only a body read to its
  // end with a 2xx status is committed.
  if (whole && status_ >= 200 && status_ <= 299) {
    if (!file.Commit()) error_code_ = ERROR_WRITE_FAULT;
  } else {
    file.Discard();
  }
}

// Called before steps that can block. Returns false, with ERROR_WINHTTP_TIMEOUT set, once the
// deadline has passed.
bool WinHttpTransfer::BoundNextCall(HINTERNET request) {
  if (time_limit_ms_ == 0) return true;
  const ULONGLONG now = GetTickCount64();
  if (now >= deadline_) {
    error_code_ = ERROR_WINHTTP_TIMEOUT;
    return false;
  }
  const int left = static_cast<int>(std::min<ULONGLONG>(deadline_ - now, std::numeric_limits<int>::max()));
  // WinHTTP takes 0 or -1 as no limit, so such a value becomes the time left. With 5000 ms left,
  // 30000 becomes 5000, 2000 stays and 0 becomes 5000.
  const auto within = [left](std::int32_t limit) { return limit > 0 ? std::min(limit, left) : left; };
  WinHttpSetTimeouts(request, within(timeouts_.resolve), within(timeouts_.connect), within(timeouts_.send),
                     within(timeouts_.receive));
  return true;
}

void WinHttpTransfer::Decode() {
  // MultiByteToWideChar takes an int length, and one more is added below for the zero byte.
  if (received_length_ >= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return;
  const int length = static_cast<int>(received_length_) + 1;  // with the zero byte after the data
  UINT code_page = StartsWithNoCase(charset_, L"utf-8") ? CP_UTF8 : CP_ACP;
  DWORD flags = code_page == CP_UTF8 ? 0 : MB_PRECOMPOSED;
  int chars = MultiByteToWideChar(code_page, flags, body_.c_str(), length, nullptr, 0);
  if (chars <= 0) {
    code_page = CP_ACP;
    flags = MB_PRECOMPOSED;
    chars = MultiByteToWideChar(code_page, flags, body_.c_str(), length, nullptr, 0);
  }
  if (chars <= 0) return;
  std::wstring text(static_cast<std::size_t>(chars), L'\0');
  MultiByteToWideChar(code_page, flags, body_.c_str(), length, text.data(), chars);
  // The converted zero byte ends the text here, as does an earlier zero inside the body.
  response_text_ = text.substr(0, text.find(L'\0'));
}

void WinHttpTransfer::Progress(std::uint64_t received) const {
  // Without a known length there is no percentage, and the test also prevents a division by zero;
  // 512 of 2048 bytes give 25.
  if (progress_ && expected_length_ != 0)
    progress_(static_cast<double>(received) * 100.0 / static_cast<double>(expected_length_));
}
