/*
 * Runs an install without a window. Exec starts the engine and sleeps on finished_ until
 * OnInstallCtrl sees a final state and MarkFinished wakes it; other states are ignored.
 */
#include "wrapper/install_silent.h"

#include "common/events/install_report.h"
#include "common/reporting/reporter.h"
#include "global_config.h"
#include "tool/launch_market.h"
#include "wrapper/desktop_link.h"

namespace {

void ReportCommonAction(const char* state) {
  install_report::Params params{{"state", state}};
  install_report::AddCommonParams(params);
  corvane_report::Reporter::GetInstance().Report("common_action", params);
}

}  // namespace

InstallSilent::InstallSilent() { InitIpc(); }

InstallSilent::~InstallSilent() = default;

void InstallSilent::NotifyInstallCtrl(const InstallCtrlMessage& message) { OnInstallCtrl(message); }

void InstallSilent::NotifyAppInstallState(const InstallerAppInstallState& state) { OnAppInstallCtrl(state); }

void InstallSilent::Exec() {
  ReportCommonAction("start");
  // In this front end an installed store client is a complete one: the run has no engine.
  if (IsStoreInstalled()) {
    // Runs OnInstallCtrl directly on this thread. MarkFinished locks mutex_, so it must not be
    // held here.
    NotifyInstallCtrl(InstallCtrlMessage::Code(kStateComplete));
    return;
  }
  // If the engine doesn't start, no final state would arrive, so the wait is skipped.
  if (StartEngineThread()) {
    std::unique_lock lock(mutex_);
    // The predicate also covers a final state that came before the wait began.
    finished_.wait(lock, [this] { return Finishing(); });
  }
  Finish();
  // Whatever the outcome, as the window does; a download-only run makes no links.
  if (GlobalConfig::Instance().install_action != 1) ApplyDesktopLinkAfterInstall();
}

void InstallSilent::OnInstallCtrl(const InstallCtrlMessage& message) {
  switch (message.code) {
    case kStateComplete:
      ReportCommonAction("complete");
      // The store is launched before MarkFinished, so Exec is still waiting while the hand-over
      // runs.
      if (GlobalConfig::Instance().install_config.Get().pullup_type.value_or(1) != 0) LaunchStoreAfterInstall();
      MarkFinished();
      break;
    case kStateError:
    case kStateCancelled:
      install_report::ReportError();
      MarkFinished();
      break;
    default:
      break;
  }
}

void InstallSilent::MarkFinished() {
  {
    // Setting the flag under the mutex keeps Exec from missing the wake-up between its test and
    // its sleep.
    std::lock_guard lock(mutex_);
    MarkFinishing();
  }
  finished_.notify_all();
}
