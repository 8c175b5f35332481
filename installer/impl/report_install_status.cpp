/*
 * Fills one status record, stores the part of it that must last, then sends the whole record.
 * ReportInstallStatus only builds it; SendInstallStatus also works alone with a finished record.
 */
#include "impl/report_install_status.h"

#include <fmt/format.h>

#include "common/ipc/message_catalogue.h"
#include "impl/install_state_table.h"

void ReportInstallStatus(const std::string& status, bool sdk_mode, const std::string& sdk_product,
                         const std::string& app_id, const std::string& recommend_id, float percent,
                         const std::string& completed, const std::string& total) {
  InstallStatusReport report;
  // In SDK mode a product "abc" is reported as "com.doruvave.install.abc"; otherwise the app id is
  // used as it is.
  report.pkgname = sdk_mode ? "com.doruvave.install." + sdk_product : app_id;
  report.source = sdk_product;
  report.status = status;
  report.completedLength = completed;
  report.totalLength = total;
  // For example 42.5 becomes "42.500000".
  report.percent = percent == 0.0f ? std::string() : fmt::format("{:.6f}", static_cast<double>(percent));
  report.installing_market = true;
  report.notify_source = 2;
  report.recommend_id = recommend_id;
  SendInstallStatus(report);
}

void SendInstallStatus(const InstallStatusReport& report) {
  // A report without a persistent counterpart yields no value here and is only sent.
  if (const auto persisted = ToPersistedInstallState(report)) InstallStateTable().SetState(*persisted);
  ipc::SendInstallStatusMessage(report.ToJson());
}
