/*
 * Hands work to the store client as a protocol text. The builders combine the parsed configuration
 * with fields read again from the raw install JSON, then pass the text to LaunchMarketEx, which
 * tries a running client before starting a new one. LaunchStoreAfterInstall picks the builder and
 * reports the outcome. Unreadable install JSON is logged and replaced by defaults, so it does not
 * stop the hand-over.
 */
#include "tool/launch_market.h"

#include <windows.h>

#include <fmt/format.h>

#include "common/process/command_line.h"
#include "common/events/install_report.h"
#include "common/ipc/message_catalogue.h"
#include "common/config/json_merge.h"
#include "common/base/logger.h"
#include "common/config/multi_inst.h"
#include "common/process/process_helper.h"
#include "common/base/strict_json.h"
#include "common/base/text_util.h"
#include "global_config.h"
#include "tool/ctrl_flags.h"

namespace {

using nlohmann::json;

// The replace handler turns invalid UTF-8 into a replacement character, where the default would
// throw in the middle of building a protocol.
std::string Compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The install JSON of the run, parsed; throws the JSON library's error when it is not JSON.
json InstallJson() { return strict_json::Parse(GlobalConfig::Instance().install_source); }

// "extra_info" as the builders use it: an object, whatever the install JSON holds.
json ExtraInfoObject() {
  json extra = GetExtraInfo();
  // The builders add keys by name, which throws on a JSON string or array, so any other kind
  // becomes an empty object.
  return extra.is_object() ? extra : json::object();
}

// A missing pullup_type counts as 1, which is not silent; any other value, such as 2, is.
bool SilentHandOver(const InstallConfig& config) { return config.pullup_type.value_or(1) != 1; }

}  // namespace

bool LaunchMarketEx(const std::string& protocol, bool silent) {
  // A failed message is not the end: control falls through and the text goes on the command line
  // of a new process instead.
  if (FindProcessId(L"CorvaneStore.exe") != 0) {
    if (ipc::SendOpenProtocolMessage(protocol)) return true;
    LOG("ipc pseudo protocol fail, protocol_string: {}", protocol);
  }
  CommandLineOptions options{{"from", "1002"}, {"pseudo-protocol", protocol}};
  if (silent) options.emplace("silent", "");
  const std::wstring program =
      MultiInst::GetInstance().GetComponentVersionDir(ComponentType::kStore, true) + L"\\CorvaneStore.exe";
  const DWORD result = ShellExecuteRun(program, BuildCommandLine(options), false, L"", SW_SHOWNORMAL, 0);
  if (result != 0) {
    LOG("execute store fail, error_code: {}, protocol_string: {}", result, protocol);
    return false;
  }
  return true;
}

bool LaunchMarketInstallApp(bool show_env_check) {
  const InstallConfig config = GlobalConfig::Instance().install_config.Get();
  json extra = ExtraInfoObject();
  // Set after extra_info is read, so these two keys replace any of the same name from the install
  // JSON.
  extra["source"] = MakeInstallerSource();
  extra["show_env_check"] = show_env_check;
  // The query says silent=1 whatever the configuration; the command-line switch follows
  // SilentHandOver. report_info holds just the control flags here, without the install JSON's own
  // report data.
  const std::string protocol = fmt::format(
      "corvane://app/installAndNoticeDownloader?kio_downloader_channel_id={}&pkgname={}&game_type={}&apk_channel={}"
      "&silent=1&client_type={}&extra_info={}&report_info={}",
      config.channel_id.value_or(0), UrlEncode(config.app_id.value_or("")), config.app_type.value_or(0),
      UrlEncode(GetApkChannel()), config.client_type.value_or(-1), UrlEncode(Compact(extra)),
      UrlEncode(Compact(GetCtrlFlags().ToJson())));
  LOG("send install app protocol {}", protocol);
  return LaunchMarketEx(protocol, SilentHandOver(config));
}

bool CallAppAutoAdaptiveEnv(std::string& protocol) {
  const GlobalConfig& global = GlobalConfig::Instance();
  const InstallConfig config = global.install_config.Get();
  const int pullup_type = config.pullup_type.value_or(1);
  // The whole condition before the question mark is tested, so either cause gives 1. It differs
  // from SilentHandOver: with pullup_type 1 and the show-progress bit set, the query says silent=1
  // but a new process gets no silent switch.
  const int silent = pullup_type == 2 || (global.ctrl_flags & (kCtrlRelateEngine | kCtrlShowProgress)) != 0 ? 1 : 0;
  json extra = ExtraInfoObject();
  extra["source"] = MakeInstallerSource();
  protocol = fmt::format(
      "corvane://app/callAppAutoAdaptiveEnv?kio_downloader_channel_id={}&pkgname={}&game_type={}&extra_info={}"
      "&report_info={}&silent={}&app_pullup_type={}&client_type={}&window_config={}",
      config.channel_id.value_or(0), UrlEncode(config.app_id.value_or("")), config.app_type.value_or(0),
      UrlEncode(Compact(extra)), UrlEncode(GetReportInfo()), silent, config.app_pullup_type.value_or(2),
      config.client_type.value_or(-1), UrlEncode(global.window_config));
  return LaunchMarketEx(protocol, SilentHandOver(config));
}

bool SendWindowActive(std::string& protocol) {
  const InstallConfig config = GlobalConfig::Instance().install_config.Get();
  protocol = fmt::format(
      "corvane://client/windowActive?kio_downloader_channel_id={}&report_info={}&silent={}&client_type={}",
      config.channel_id.value_or(0), UrlEncode(GetReportInfo()), SilentHandOver(config) ? 1 : 0,
      config.client_type.value_or(-1));
  return LaunchMarketEx(protocol, SilentHandOver(config));
}

void LaunchStoreAfterInstall() {
  const InstallConfig config = GlobalConfig::Instance().install_config.Get();
  // A configured protocol wins. Otherwise the chosen builder fills this string, so the report
  // below carries the text that was really used.
  std::string protocol = config.client_pseudo_protocol.value_or("");
  bool result = false;
  if (!protocol.empty()) {
    result = LaunchMarketEx(protocol, SilentHandOver(config));
  } else if (ShouldPullupApp()) {
    result = CallAppAutoAdaptiveEnv(protocol);
  } else {
    result = SendWindowActive(protocol);
  }
  // Reported for failure as well as success.
  install_report::ReportLaunchStore(result, protocol);
}

json GetExtraInfo() {
  if (GlobalConfig::Instance().install_source.empty()) return nullptr;
  try {
    const json document = InstallJson();
    // Anything but an object, or one without the key, falls through to the null at the end.
    if (document.is_object() && document.contains("extra_info")) return document.at("extra_info");
  } catch (const json::exception& error) {
    LOG("json parse fail, message: {}", error.what());
  }
  return nullptr;
}

std::string GetReportInfo() {
  const json flags = GetCtrlFlags().ToJson();
  if (GlobalConfig::Instance().install_source.empty()) return Compact(flags);
  try {
    const json document = InstallJson();
    if (!document.is_object() || !document.contains("report_info")) return Compact(flags);
    // Merging into a copy keeps flags whole, so the fallback below is still right if the merge
    // throws halfway.
    json merged = flags;
    MergeJsonInto(merged, document.at("report_info"));
    return Compact(merged);
  } catch (const json::exception& error) {
    LOG("json parse fail, message: {}", error.what());
  }
  return Compact(flags);
}

std::string GetApkChannel() {
  const json extra = GetExtraInfo();
  if (!extra.is_object() || !extra.contains("apk_channel")) return {};
  try {
    // get throws when the value is not a string: a number 5 is logged and gives an empty channel,
    // not "5".
    return extra.at("apk_channel").get<std::string>();
  } catch (const json::exception& error) {
    LOG("json parse fail, message: {}", error.what());
  }
  return {};
}

json MakeInstallerSource() { return "installer"; }
