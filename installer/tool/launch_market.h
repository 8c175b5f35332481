// The hand-over to the store client: a "corvane://" protocol text delivered to a running store
// client as IPC message 10003, or given to a newly started "CorvaneStore.exe" on its command
// line; the three protocol builders and the readers of the install JSON that feed them; and the
// choice of protocol after a successful install. Every value put into a protocol's query is
// percent-encoded. No state of its own; any thread (the engine thread in the silent front end,
// the UI thread in the window).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

// True when the text reached a running store client or the store client was started with it.
bool LaunchMarketEx(const std::string& protocol, bool silent);
// "app/installAndNoticeDownloader" for the configured app.
bool LaunchMarketInstallApp(bool show_env_check);
// "app/callAppAutoAdaptiveEnv"; the protocol text built is left in `protocol`.
bool CallAppAutoAdaptiveEnv(std::string& protocol);
// "client/windowActive"; the protocol text built is left in `protocol`.
bool SendWindowActive(std::string& protocol);
// After a successful install: the configured protocol, else the app's or the window's; reports
// the store-launch event.
void LaunchStoreAfterInstall();

// The install JSON's "extra_info" (null when absent or unreadable).
nlohmann::json GetExtraInfo();
// The control flags with the install JSON's "report_info" merged in, as compact JSON text.
std::string GetReportInfo();
// The text "apk_channel" of "extra_info" (empty when absent or unreadable).
std::string GetApkChannel();
// The JSON string "installer".
nlohmann::json MakeInstallerSource();
