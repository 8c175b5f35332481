// CurlExchange: one HTTP exchange of a WinHTTP request, carried by a libcurl easy handle driven
// through a multi handle on the caller's thread, so that the response can be taken as WinHTTP
// hands it out: first the final response's header block, then the body piece by piece. At most
// a bounded amount of body is held: the transfer pauses until the reader catches up. Redirects
// follow WinHTTP's default policy (never from HTTPS to HTTP). Owned by its request; one thread.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "win32/base.h"

namespace winhttp {

struct ExchangeSetup {
  std::string verb;
  std::string url;
  bool secure = false;
  std::string user_agent;
  std::vector<std::string> header_lines;  // "Name: value"
  std::string body;
  std::optional<std::string> proxy;
  std::string proxy_bypass;
  std::string proxy_user;
  std::string proxy_password;
  int connect_timeout_ms = 0;  // resolve and connect together; 0: no limit
  int receive_timeout_ms = 0;  // longest wait of one call for more of the response; 0: no limit
  const std::atomic<bool>* closed = nullptr;  // set when the request's handle is closed
};

class CurlExchange final {
 public:
  CurlExchange();
  ~CurlExchange();
  CurlExchange(const CurlExchange&) = delete;
  CurlExchange& operator=(const CurlExchange&) = delete;

  // Opens a connection as the request would (proxy, TLS) and closes it; 0 or a WinHTTP error.
  static DWORD Probe(const ExchangeSetup& setup);

  // Sends the request and waits for the final response's headers; 0 or a WinHTTP error.
  DWORD Start(const ExchangeSetup& setup);
  int Status() const { return status_; }
  const std::string& RawHeaders() const { return headers_; }

  // Waits until body bytes are held or the body has ended; the count held (0 at the end), or a
  // WinHTTP error when the transfer broke off. Every wait ends with
  // ERROR_WINHTTP_OPERATION_CANCELLED soon after the request's handle is closed.
  DWORD Available(std::size_t& bytes);
  // Moves up to `size` held bytes into `out`.
  std::size_t Read(void* out, std::size_t size);
  // The receive limit from now on (the request's time-outs may change between calls).
  void SetReceiveTimeout(int ms) { receive_timeout_ms_ = ms; }

 private:
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  // Drives the transfer until `ready` holds or it ends; 0, or a WinHTTP error for a stall.
  template <class Ready>
  DWORD Drive(Ready ready);
  void Configure(const ExchangeSetup& setup);

  CURL* easy_;
  CURLM* multi_;
  curl_slist* header_list_ = nullptr;
  std::string body_;
  int receive_timeout_ms_ = 0;
  const std::atomic<bool>* closed_ = nullptr;
  std::chrono::steady_clock::time_point last_activity_;

  int status_ = 0;
  std::string headers_;
  bool has_location_ = false;
  bool headers_done_ = false;
  std::string held_;
  std::size_t held_offset_ = 0;
  bool paused_ = false;
  bool ended_ = false;
  CURLcode result_ = CURLE_OK;
};

// The WinHTTP error for a libcurl failure.
DWORD ErrorFromCurl(CURLcode code);

}  // namespace winhttp
