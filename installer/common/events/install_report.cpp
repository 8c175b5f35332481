/*
 * Turns run milestones into named events with string parameters. Each Report function fills a map
 * and passes it to Send, which adds the common parameters and gives the event to the Reporter.
 * Error codes, texts and the run time are not arguments but are read from GlobalConfig at the
 * moment of the call, so callers must store them there before reporting.
 */
#include "common/events/install_report.h"

#include "common/reporting/reporter.h"
#include "global_config.h"

namespace install_report {
namespace {

const char* Flag(bool set) { return set ? "1" : "0"; }

// The common parameters are added last, so a caller's entry under one of their keys, such as
// "from", is overwritten.
void Send(const char* event, Params& params) {
  AddCommonParams(params);
  corvane_report::Reporter::GetInstance().Report(event, params);
}

// The download stage's event for states 2 to 4 (download init, downloading, download
// complete), the install stage's for every other state.
const char* StageResultEvent(int state) {
  // State 4 still reports as a download result, while 5 and also 1 report as an install result.
  return state >= 2 && state <= 4 ? "installer_download_complete" : "installer_install_complete";
}

// A null duration leaves the "duration" key out altogether, which differs from sending "0". Failed
// and cancelled engines are reported that way.
void ReportStageResult(const char* event, const char* result, const std::int64_t* duration_ms) {
  Params params = {{"error_code", ErrorCodeText()}, {"result", result}};
  if (duration_ms) params["duration"] = std::to_string(*duration_ms);
  Send(event, params);
}

}  // namespace

void AddCommonParams(Params& params) {
  const GlobalConfig& config = GlobalConfig::Instance();
  // A single copy serves the five install fields below, so they all come from the same state of
  // the configuration.
  const InstallConfig install = config.install_config.Get();
  params["appid"] = install.app_id.value_or("");
  params["apptype"] = std::to_string(static_cast<std::uint32_t>(install.app_type.value_or(0)));
  // Fields that are not set go out with a fallback value, so their keys are present in every
  // event.
  params["channel_id"] = std::to_string(install.channel_id.value_or(2000));
  params["build_id"] = std::to_string(install.build_id.value_or(0));
  params["installer_version"] = install.version.value_or("1.0.0.0");
  params["from_source"] = config.report_data;
  // Asked anew for each event, so the value can differ between events of one run.
  params["new_install"] = Flag(!IsStoreInstalled());
  params["exp_id"] = config.GetExpId();
  params["sdk_product"] = config.sdk_product;
  params["engine_type"] = std::to_string(static_cast<std::uint32_t>(config.engine_type));
  params["brand_code"] = "0";
  params["disk_strategy"] = std::to_string(config.disk_strategy);
  // The masked bits convert to bool first, so a set flag is sent as "1" whatever the value of its
  // bit.
  params["is_relate_engine"] = Flag(config.ctrl_flags & kCtrlRelateEngine);
  params["is_request_envtest"] = Flag(config.ctrl_flags & kCtrlRequestEnvtest);
  params["is_show_progress"] = Flag(config.ctrl_flags & kCtrlShowProgress);
  params["from"] = std::to_string(config.from);
}

std::string PageId() { return GlobalConfig::Instance().install_ui == 1 ? "popup_sdk_install" : "popup_install"; }

std::string ErrorCodeText() { return std::to_string(GlobalConfig::Instance().install_error_code.load()); }

// The stored duration is in 100 ns units and 10000 of them make a millisecond: 25000000 gives
// "2500". Anything under 10000 gives "0".
std::string EngineDurationText() { return std::to_string(GlobalConfig::Instance().install_duration.load() / 10000); }

void ReportStage(int stage, bool begin, int type, std::int64_t duration_ms) {
  Params params = {{"state", std::to_string(stage)},
                   {"begin", Flag(begin)},
                   {"type", std::to_string(type)},
                   {"duration", std::to_string(duration_ms)}};
  Send("installer_stage", params);
}

void ReportSelfUpdate(int update_step, bool result) {
  Params params = {{"update_step", std::to_string(update_step)}, {"result", Flag(result)}};
  Send("installer_update", params);
}

void ReportDownloadComplete(std::int64_t duration_ms) {
  ReportStageResult("installer_download_complete", "0", &duration_ms);
}

void ReportInstallComplete(std::int64_t duration_ms) {
  ReportStageResult("installer_install_complete", "0", &duration_ms);
}

void ReportEngineError(int state) { ReportStageResult(StageResultEvent(state), "-1", nullptr); }

void ReportEngineCancel(int state) { ReportStageResult(StageResultEvent(state), "-2", nullptr); }

void ReportLaunchStore(bool result, std::string_view protocol) {
  Params params = {{"result", Flag(result)}, {"protocol", std::string(protocol)}};
  Send("installer_launch_store", params);
}

void ReportEngineInstallFailed(std::string_view message) {
  Params params = {{"msg", std::string(message)}};
  Send("engine_install_failed", params);
}

// The caller's extra keys survive unless they share a name with one set here or with a common
// parameter. The card is given as "installing_card" whichever card is on screen.
void ReportError(Params& params) {
  const GlobalConfig& config = GlobalConfig::Instance();
  params["page_id"] = PageId();
  params["card_id"] = "installing_card";
  params["current_component"] = config.current_component.Get();
  params["error_code"] = ErrorCodeText();
  params["detail_code_0"] = std::to_string(config.detail_code_0.load());
  params["detail_code_1"] = std::to_string(config.detail_code_1.load());
  params["detail_code_2"] = std::to_string(config.detail_code_2.load());
  params["detail_code_3"] = std::to_string(config.detail_code_3.load());
  params["error_message"] = config.error_message.Get();
  params["error_message_1"] = config.error_message_1.Get();
  params["error_message_2"] = config.error_message_2.Get();
  params["duration_time"] = EngineDurationText();
  Send("dt_error", params);
}

// For callers without extra keys. The other overload takes a non-const reference, so the empty map
// has to be a named object.
void ReportError() {
  Params params;
  ReportError(params);
}

}  // namespace install_report
