// The install status the engine hands to the store's client library: ReportInstallStatus builds
// the InstallStatusReport from the engine's arguments, SendInstallStatus keeps the state that
// should outlive the installer in the install-states store and sends the record as message
// 80001, Global then Local. Nothing is reported back: a store or a send that fails leaves the
// caller unaffected. Any thread (the engine thread, downloader threads for progress); each call
// works on its own record and its own store connection.
#pragma once

#include <string>

#include "impl/install_status_report.h"

// `percent` 0 is sent as an empty text, any other value as "%f" of it.
void ReportInstallStatus(const std::string& status, bool sdk_mode, const std::string& sdk_product,
                         const std::string& app_id, const std::string& recommend_id, float percent,
                         const std::string& completed, const std::string& total);

void SendInstallStatus(const InstallStatusReport& report);
