// WinHttpTransfer: the installer's own blocking HTTP(S) client over WinHTTP, the second route
// the HTTP helpers take when libcurl failed. One object serves one request to one URL: it opens
// a session (user agent "corvane_install"), sends the request with the extra header lines and
// body, makes up to three attempts (taking the current user's proxy settings after a failed
// send), reads the raw response headers and the status, and receives the body: into memory
// (decoded to text by the response's charset in text mode) or, in binary mode with an output
// file, straight into that file. Owned and used by one thread; several clients may run at once.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// Time-outs of one request, in milliseconds (0: no limit).
struct HttpTimeouts {
  std::int32_t resolve = 0;
  std::int32_t connect = 60000;
  std::int32_t send = 30000;
  std::int32_t receive = 30000;
};

// A body that arrives slower than `bytes_per_second` on average over a window of `window_ms`
// (by the system's tick count) is abandoned as timed out; 0 in either: no floor.
struct LowSpeedLimit {
  std::uint32_t bytes_per_second = 0;
  std::uint32_t window_ms = 0;
};

class WinHttpTransfer final {
 public:
  using ProgressCallback = std::function<void(double percent)>;

  WinHttpTransfer(std::wstring url, ProgressCallback progress);
  ~WinHttpTransfer();
  WinHttpTransfer(const WinHttpTransfer&) = delete;
  WinHttpTransfer& operator=(const WinHttpTransfer&) = delete;

  // Settings, before Execute.
  void SetRequestBody(std::string body) { request_body_ = std::move(body); }
  void SetExtraHeaders(std::wstring headers) { extra_headers_ = std::move(headers); }
  void SetCookie(std::wstring cookie) { cookie_ = std::move(cookie); }
  void SetUserAgent(std::wstring user_agent) { user_agent_ = std::move(user_agent); }
  void SetKeepCharset(bool keep) { keep_charset_ = keep; }
  // A named proxy ("host:port") with optional credentials.
  void SetProxy(std::wstring proxy, std::wstring user = {}, std::wstring password = {});
  void SetTimeouts(const HttpTimeouts& timeouts) { timeouts_ = timeouts; }
  // In binary mode the body goes into this file instead of memory. The file is written under a
  // temporary name and put in place only when a 2xx body has arrived whole; an empty body makes
  // no file.
  void SetOutputFile(std::wstring path) { output_file_ = std::move(path); }
  // A body announced or growing beyond `bytes` (0: no cap) ends the transfer, as a failure
  // (ERROR_WINHTTP_INVALID_SERVER_RESPONSE), while it arrives.
  void SetMaxBodyBytes(std::uint64_t bytes) { max_body_bytes_ = bytes; }
  void SetLowSpeedLimit(LowSpeedLimit limit) { low_speed_ = limit; }
  // The whole request, every attempt included, ends with ERROR_WINHTTP_TIMEOUT once `ms` (0: no
  // limit) have passed on the tick clock: each blocking call gets no more than what is left.
  void SetTimeLimit(DWORD ms) { time_limit_ms_ = ms; }

  // Performs the request with the verb "GET"/"get" or "POST"/"post".
  void Execute(bool binary, const std::wstring& verb);
  // From another thread: closes the request under way, so Execute ends at once with
  // ERROR_WINHTTP_OPERATION_CANCELLED and makes no further attempt.
  void Cancel();

  // Outcome.
  DWORD ErrorCode() const { return error_code_; }
  // The status as text, "404" when no status was read.
  std::wstring GetStatusCode() const;
  const std::wstring& RawHeaders() const { return raw_headers_; }
  const std::wstring& ResponseText() const { return response_text_; }
  const std::wstring& Charset() const { return charset_; }
  // The body held in memory (not when it went to the output file), followed by a zero byte.
  const std::string& Body() const { return body_; }
  std::uint64_t ReceivedLength() const { return received_length_; }
  std::uint64_t ExpectedLength() const { return expected_length_; }

 private:
  // One attempt on the open request; true when the request is over (no further attempt).
  bool Attempt(HINTERNET request, bool binary, const std::wstring& verb);
  // Sends the request; after a failed send tries the user's proxy settings. True when sent.
  bool Send(HINTERNET request);
  void ReadHeaders(HINTERNET request);
  void ReceiveBody(HINTERNET request, bool binary);
  void Decode();
  void Progress(std::uint64_t received) const;
  void RecordLastError() { error_code_ = GetLastError(); }
  // Bounds the request's next blocking call by what is left of the time limit; false (with
  // ERROR_WINHTTP_TIMEOUT) once nothing is left.
  bool BoundNextCall(HINTERNET request);

  // The request Cancel may close: TakeRequest records it (false, the request closed, when
  // cancelled already); ReleaseRequest closes it unless Cancel did. Under cancel_mutex_.
  bool TakeRequest(HINTERNET request);
  void ReleaseRequest(HINTERNET request);
  bool Cancelled();

  HINTERNET session_ = nullptr;
  std::mutex cancel_mutex_;
  HINTERNET open_request_ = nullptr;
  bool cancelled_ = false;
  std::wstring url_;
  std::wstring raw_headers_;
  std::wstring response_text_;
  std::wstring charset_ = L"utf-8";
  std::string body_;
  std::uint64_t received_length_ = 0;
  ProgressCallback progress_;
  std::uint64_t expected_length_ = 0;
  std::wstring cookie_;
  std::string request_body_;
  std::wstring extra_headers_;
  std::wstring proxy_;
  DWORD error_code_ = 0;
  std::wstring status_text_;
  std::wstring user_agent_ = L"corvane_install";
  bool keep_charset_ = false;
  std::wstring proxy_user_;
  std::wstring proxy_password_;
  HttpTimeouts timeouts_;
  std::wstring output_file_;
  std::uint64_t max_body_bytes_ = 0;
  LowSpeedLimit low_speed_;
  DWORD time_limit_ms_ = 0;
  ULONGLONG deadline_ = 0;
  int status_ = 0;
};
