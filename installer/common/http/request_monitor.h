// RequestMonitor: measures one HTTP helper call and reports it as the analytics event
// "cgi_monitor" (URL, method, duration, outcome; on failure also what was sent and received).
// One monitor per call, owned by the helper on its thread. The event goes to the process-wide
// reporter, or to the sink that replaces it; the sink and the request counter are safe to use
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "common/http/http_result.h"

class RequestMonitor final {
 public:
  using Params = std::map<std::string, std::string>;
  using EventSink = std::function<void(const std::string& event, const Params& params)>;

  // A POST or upload: `body` is what was sent (or what stands for it).
  RequestMonitor(std::string url, std::string body);
  // A download: the body is reported as "null".
  explicit RequestMonitor(std::string url);
  RequestMonitor(const RequestMonitor&) = delete;
  RequestMonitor& operator=(const RequestMonitor&) = delete;

  // Reports "cgi_monitor" for `result`; does not change it.
  void Report(const HttpResult& result) const;

  // Sends the events to `sink` instead of the reporter (a recorder in tests); an empty sink
  // brings the reporter back.
  static void SetEventSink(EventSink sink);

 private:
  std::int64_t start_ms_;
  std::string url_;
  std::string method_;
  std::string body_;
};
