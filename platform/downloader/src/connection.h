// One HTTP(S) connection of a transfer: a libcurl easy handle driven through its own multi
// handle, so that another thread can wake a blocked transfer at once (pause, stop) without
// signals. The handle keeps its connection alive between requests of the same worker.
//
// Owned by one worker; `Fetch` runs on that worker's thread; `Wake` may be called from any
// thread while the Connection lives.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace teemo {

// What the final response (after redirects) said about itself.
struct ResponseInfo {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<std::uint64_t> range_begin;  // from Content-Range
  std::optional<std::uint64_t> range_total;  // from Content-Range ("*" leaves it empty)
  std::string etag;
  std::string last_modified;
};

struct FetchOutcome {
  CURLcode code = CURLE_OK;
  ResponseInfo response;
  bool sink_stopped = false;  // the sink asked to stop (not a failure by itself)
  bool aborted = false;       // `should_abort` turned true
  bool insecure_redirect = false;  // an https request redirected to another scheme (not followed)
  std::string error;
};

// Settings shared by all connections of a process (TLS sessions, DNS) and common options.
class CurlShare final {
 public:
  CurlShare();
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;
  CURLSH* Handle() const { return share_; }

 private:
  CURLSH* share_;
};

class Connection final {
 public:
  // Receives body bytes of a 2xx response; false stops the transfer.
  using Sink = std::function<bool(const char* data, std::size_t size, const ResponseInfo& response)>;

  explicit Connection(const CurlShare& share);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // GET `url`, with "Range: bytes=<first>-<last>" when `first` is given (`last` may be open).
  // Redirects are followed, from https only to https.
  FetchOutcome Fetch(const std::string& url, std::optional<std::uint64_t> first,
                     std::optional<std::uint64_t> last, const Sink& sink,
                     const std::function<bool()>& should_abort);
  // URL after redirects of the last Fetch.
  std::string EffectiveUrl() const;
  void Wake();

 private:
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);

  CURL* easy_;
  CURLM* multi_;
  ResponseInfo response_;
  const Sink* sink_ = nullptr;
  bool sink_stopped_ = false;
};

}  // namespace teemo
