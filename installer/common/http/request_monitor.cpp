/*
 * Times a request from the monitor's construction to Report and sends the outcome as a map of
 * strings. The constructor used fixes the method label and the body text. Report numbers the
 * event, adds the sent and received data only for a failed result, and passes the map to the sink
 * if one is set, else to the reporter.
 */
#include "common/http/request_monitor.h"

#include <windows.h>

#include <atomic>
#include <mutex>

#include "common/reporting/reporter.h"

namespace {

// Counts from system start, so changes to the wall clock don't distort durations.
std::int64_t NowMs() { return static_cast<std::int64_t>(GetTickCount64()); }

// Numbers the events of this process from 1, whatever their outcome.
std::atomic<std::int64_t> request_counter{1};

std::mutex sink_mutex;
// The returned reference is used only while sink_mutex is held.
RequestMonitor::EventSink& Sink() {
  static RequestMonitor::EventSink sink;
  return sink;
}

}  // namespace

RequestMonitor::RequestMonitor(std::string url, std::string body)
    : start_ms_(NowMs()), url_(std::move(url)), method_("Post"), body_(std::move(body)) {}

RequestMonitor::RequestMonitor(std::string url)
    : start_ms_(NowMs()), url_(std::move(url)), method_("Download"), body_("null") {}

void RequestMonitor::Report(const HttpResult& result) const {
  Params params = {
      {"cgi_request_url", url_},
      {"cgi_request_method", method_},
      {"cgi_request_comsume", std::to_string(NowMs() - start_ms_)},
      {"cgi_request_result", "0"},
      {"type", "1"},
      {"count", std::to_string(request_counter.fetch_add(1))},
  };
  // A 404 with error code 0 enters here; a 302 with error code 0 keeps the result "0".
  if (result.Failed()) {
    params["cgi_request_result"] = "-1";
    params["cgi_request_body"] = body_;
    params["cgi_request_http_code"] = std::to_string(result.http_code);
    params["cgi_request_error_code"] = std::to_string(result.error_code);
    params["cgi_request_response_body"] = result.body;
    params["cgi_request_response_header"] = result.header;
  }
  // The sink is copied under the lock and called after its release, so it may call SetEventSink
  // itself without deadlock.
  EventSink sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = Sink();
  }
  if (sink) sink("cgi_monitor", params);
  else corvane_report::Reporter::GetInstance().Report("cgi_monitor", params);
}

void RequestMonitor::SetEventSink(EventSink sink) {
  std::lock_guard lock(sink_mutex);
  Sink() = std::move(sink);
}
