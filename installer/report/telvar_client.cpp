/*
 * Builds the full parameter map of each reported event and passes the packed request to the
 * transport queue. Settings, common parameters and getters live in function-local statics that
 * InitSDK and the two setters fill and Report reads without a lock, so they must be complete
 * before reporting threads start. Report fixes the event time, PrepareParams layers the
 * parameters, TelvarRequest::Create packs them, and TransportMgr takes over from there.
 */
#include "report/telvar_client.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "common/base/built_in_settings.h"
#include "common/base/logger.h"
#include "common/base/text_util.h"
#include "report/machine_guid/machine_guid.h"
#include "report/transport/telvar_request.h"
#include "report/transport/transport_mgr.h"
#include "report/utils/log/log.h"
#include "report/utils/telvar_utils.h"

namespace {

TelvarConfig& StoredConfig() {
  static TelvarConfig config;
  return config;
}

TelvarClient::Params& CommonParams() {
  static TelvarClient::Params params;
  return params;
}

TelvarClient::Getters& Getters() {
  static TelvarClient::Getters getters;
  return getters;
}

std::atomic<std::int64_t> event_sequence{0};

// GUID text in upper case without braces: 32 hex digits and 4 hyphens make 36 characters, plus the
// terminator. Empty if no GUID could be made.
std::string NewLogId() {
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) return {};
  char text[37];
  std::snprintf(text, sizeof(text), "%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

std::int64_t NowMilliseconds() {
  return utils::UnixTimeMs();
}

}  // namespace

void TelvarClient::InitSDK(const TelvarConfig& config) {
  TelvarConfig& stored = StoredConfig();
  // config() returns the stored record itself, so a caller may pass that same object back; copying
  // is then skipped.
  if (&config != &stored) stored = config;
  if (stored.debug) {
    stored.app_key = built_in_settings::Get("telvar_debug_app_key");
  } else {
    Telvar::sdk_log_off = true;
  }
  utils::GetTelvarConfigIniPath();
  utils::GetDtConfigIniPath();
  TransportMgr::Instance().Start();
  TELVAR_LOG(1) << "sdk init debug:" << (config.debug ? "true" : "false") << ", db path:" << config.db_dir;
}

void TelvarClient::UninitSDK() { TransportMgr::Instance().Stop(); }

// Adds to or overwrites earlier common parameters; keys absent from this call stay. PrepareParams
// writes A3 anew for each event, so a value supplied here does not reach the events.
void TelvarClient::set_common_params(const Params& params) {
  Params& common = CommonParams();
  for (const auto& [key, value] : params) common[key] = utils::EnsureUtf8(value);
  if (common.find("A3") == common.end()) common["A3"] = TelvarDeviceId();
  TELVAR_LOG(1) << "Live Debug Device Id: " << common["A3"];
}

// The leading :: is needed because the class's type of the same name hides the function. The whole
// set is replaced, not merged.
void TelvarClient::set_common_param_getters(const Getters& getters) { ::Getters() = getters; }

void TelvarClient::Report(const std::string& event_code, const Params& params, Telvar::RequestPriority priority) {
  // Taken once, so the event_time parameter and the request's field carry the same moment.
  const std::int64_t event_time = NowMilliseconds();
  auto request = TelvarRequest::Create(event_code, PrepareParams(event_code, params, event_time));
  // Create reports a packing failure through an empty payload, not through a null pointer.
  if (request->payload.empty()) {
    TELVAR_LOG(3) << "MakeTelvarRequest FAILED. event_code: " << event_code;
    // Also outside SDK debug mode: an event that cannot be packed (no code, or a frame longer
    // than 65,535 bytes) is lost, and that must show somewhere.
    LOG("analytics event {} dropped: it cannot be packed ({} parameters)", event_code, request->params.size());
    return;
  }
  request->priority = priority;
  request->event_time = event_time;
  TransportMgr::Instance().Enqueue(std::move(request));
}

const TelvarConfig& TelvarClient::config() { return StoredConfig(); }
const TelvarClient::Params& TelvarClient::common_params() { return CommonParams(); }
const TelvarClient::Getters& TelvarClient::common_param_getters() { return ::Getters(); }

// Later writes win: the fixed keys replace values of the same name from the event or the common
// parameters, and the getters, run last, can replace even the fixed keys.
TelvarClient::Params TelvarClient::PrepareParams(const std::string& event_code, const Params& params,
                                                 std::int64_t event_time) {
  Params full;
  utils::MergeParams(full, params, true);
  utils::MergeParams(full, CommonParams(), false);
  const std::string time_text = std::to_string(event_time);
  full["event_time"] = time_text;
  full["event_code"] = event_code;
  // fetch_add returns the value before the increment, so the first event of a process carries 0
  // and concurrent reports get different numbers.
  full["seq"] = std::to_string(event_sequence.fetch_add(1));
  full["log_version"] = "1.1.2.3";
  full["log_id"] = NewLogId();
  full["report_count"] = "0";
  full["platform"] = "win";
  full["A3"] = TelvarDeviceId();
  full["A34"] = time_text;
  full["A99"] = "Y";
  full["A100"] = WideToUtf8(utils::NextLogId());
  full["A50"] = full["A3"];
  full["A67"] = WideToUtf8(utils::GetExeFileName());
  full["A88"] = WideToUtf8(utils::ReadSeqTimestamp());
  // Getters run on the reporting thread once per event, so they must tolerate concurrent calls. An
  // empty std::function would throw here.
  for (const auto& [key, getter] : ::Getters()) full[key] = utils::EnsureUtf8(getter());
  return full;
}

// The id is ensured before its text is read, so callers need no earlier set-up call.
const std::string& TelvarClient::TelvarDeviceId() {
  InitDeviceId();
  return machine_guid::DeviceIdText();
}

void TelvarClient::InitDeviceId() { machine_guid::EnsureDeviceId(); }
