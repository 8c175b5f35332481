// TelvarRequest: one analytics event in flight: its code, full parameter map, packed wire
// payload, attempt count and uploader. Always owned through shared pointers: made by the facade
// or the event store, run by one upload worker at a time, settled by the transport scheduler,
// which alone touches its members between runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "report/telvar_config.h"

class TelvarUploader;

class TelvarRequest final : public std::enable_shared_from_this<TelvarRequest> {
 public:
  using Params = std::map<std::string, std::string>;

  static std::shared_ptr<TelvarRequest> Create(const std::string& event_code, const Params& params);

  // Packs the payload, up to three tries; three failures empty it.
  void Pack();
  // The upload task of a pool worker: one attempt, its outcome posted to the scheduler.
  void Run();
  // True when the collector's answer counts as delivered.
  bool CheckResponse(const std::string& answer) const;

  std::int64_t id = 0;
  std::int64_t event_time = 0;
  std::uint32_t report_count = 0;
  Telvar::RequestPriority priority = Telvar::kPriorityNormal;
  std::string event_code;
  std::string payload;
  Params params;
  std::shared_ptr<TelvarUploader> uploader;

  TelvarRequest(const TelvarRequest&) = delete;
  TelvarRequest& operator=(const TelvarRequest&) = delete;

 private:
  TelvarRequest() = default;
};

namespace utils {
// Logs (level 1) the tag and the request's code, log id, event time and attempt count.
void LogRequest(const char* tag, const TelvarRequest& request);
}  // namespace utils
