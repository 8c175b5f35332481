/*
 * Holds the state machine shared by the install engines and the hooks through which the outside
 * follows it. Each Notify method moves the state and passes a message to the front end, with
 * status words and analytics events where the step has them. Ordinary moves go through SetState;
 * the ends go through SetFinalState, which also wakes WaitFinished. A failing stage first puts its
 * error code into GlobalConfig and then calls BadExit, which reads that code to choose between
 * cancel and error. The pause word has its own mutex and condition, separate from the state.
 */
#include "impl/install_impl.h"

#include <windows.h>

#include <fmt/xchar.h>

#include <algorithm>

#include "common/base/clock_ticks.h"
#include "common/base/file_helper.h"
#include "common/events/install_report.h"
#include "common/base/logger.h"
#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"
#include "common/reporting/reporter.h"
#include "common/base/text_util.h"
#include "global_config.h"
#include "impl/report_install_status.h"
#include "toast/system_toast.h"

InstallImpl::InstallImpl(std::weak_ptr<IInstallNotify> notify)
    : seven_zip_path_(MultiInst::GetTempDir(TempSubDir::kInstallResources) + L"\\7za.dll"),
      notify_(std::move(notify)) {}

InstallImpl::~InstallImpl() = default;

bool InstallImpl::IsFinished() const { return IsFinalState(state_.load()); }

// The state is tested before the deadline, so a finished run gives true even when the deadline has
// passed. The loop absorbs spurious wakes and works out the time left afresh after each one.
bool InstallImpl::WaitFinished(std::int64_t deadline_ns) {
  std::unique_lock lock(state_mutex_);
  for (;;) {
    if (IsFinished()) return true;
    // Whole milliseconds only: with 999,999 ns left this gives 0 and the wait ends as expired.
    const std::int64_t left_ms = (deadline_ns - clock_ticks::SteadyNs()) / 1000000;
    if (left_ms <= 0) return false;
    state_changed_.wait_for(lock, std::chrono::milliseconds(left_ms));
  }
}

bool InstallImpl::SetState(std::int32_t state) {
  std::int32_t current = state_.load();
  // A failed exchange reloads `current`, so the final-state test is repeated on the fresh value
  // and a final state set meanwhile by another thread is not overwritten.
  do {
    if (IsFinalState(current)) return false;
  } while (!state_.compare_exchange_weak(current, state));
  return true;
}

bool InstallImpl::SetFinalState(std::int32_t state) {
  {
    // The state is atomic, but the mutex is still needed: without it the change could fall between
    // a waiter's test and its sleep, and the waiter would miss the wake and sleep on to its
    // deadline.
    std::lock_guard lock(state_mutex_);
    if (!SetState(state)) return false;
  }
  state_changed_.notify_all();
  return true;
}

void InstallImpl::SendStatus(const std::string& word, float percent, const std::string& completed,
                             const std::string& total) {
  const GlobalConfig& config = GlobalConfig::Instance();
  ReportInstallStatus(word, config.install_action == 1, config.sdk_product,
                      config.install_config.Get().app_id.value_or(""), config.rid, percent, completed, total);
}

void InstallImpl::ReportWithCommonParams(const char* event) {
  install_report::Params params;
  install_report::AddCommonParams(params);
  corvane_report::Reporter::GetInstance().Report(event, params);
}

void InstallImpl::Deliver(const InstallCtrlMessage& message) {
  // The locked pointer keeps the front end alive for the length of the call; once it is gone the
  // message is dropped.
  if (const std::shared_ptr<IInstallNotify> notify = notify_.lock()) notify->NotifyInstallCtrl(message);
}

void InstallImpl::SetComponents(std::vector<data::Component> components) {
  components_ = std::move(components);
  // Counted from the member, because the move has taken the parameter's contents.
  component_count_ = components_.size();
}

std::int32_t InstallImpl::UserControl() {
  std::lock_guard lock(control_mutex_);
  return user_control_;
}

// Without `wake`, a thread blocked in WaitWhilePaused is not told of the new word.
void InstallImpl::SetUserControl(std::int32_t value, bool wake) {
  {
    std::lock_guard lock(control_mutex_);
    user_control_ = value;
  }
  if (wake) control_changed_.notify_all();
}

std::int32_t InstallImpl::WaitWhilePaused() {
  std::unique_lock lock(control_mutex_);
  control_changed_.wait(lock, [this] { return user_control_ != 1; });
  return user_control_;
}

void InstallImpl::NotifyStart() {
  LOG("NotifyStart");
  SetState(kStateStart);
  GlobalConfig& config = GlobalConfig::Instance();
  // NotifyComplete and BadExit subtract this value to get the run's duration.
  config.install_start_ticks = clock_ticks::SystemTicks();
  if (config.show_install_tips)
    ShowToast(fmt::format(L"{}开始下载", kStoreDisplayName), fmt::format(L"{}将为您在电脑上启动手机软件，请稍候", kStoreDisplayName));
  Deliver(InstallCtrlMessage::Code(kStateStart));
}

void InstallImpl::NotifyInstallStart() {
  LOG("NotifyInstallStart");
  install_stage_start_ns_ = clock_ticks::SteadyNs();
  SetState(kStateInstallStart);
  SendStatus("BeginInstall", 0, "", "");
  ReportWithCommonParams("installer_install_start");
  Deliver(InstallCtrlMessage::Code(kStateInstallStart));
}

void InstallImpl::NotifyInstalling(std::size_t index, std::int32_t type) {
  LOG("NotifyInstalling");
  SetState(kStateInstalling);
  const std::size_t count = std::max<std::size_t>(components_.size(), 1);
  SendStatus("Installing", 0, std::to_string(index), std::to_string(components_.size()));
  if (type == static_cast<std::int32_t>(ComponentType::kEngine)) ReportWithCommonParams("engine_install");
  InstallCtrlMessage message = InstallCtrlMessage::Code(kStateInstalling);
  message.type = type;
  // Counts the component now starting as done: index 1 of 4 gives 50, the last gives 100. The
  // status above sends the plain index instead, so there the first component has 0 completed.
  message.percent = static_cast<double>(index + 1) / static_cast<double>(count) * 100;
  message.count = components_.size();
  Deliver(message);
}

void InstallImpl::NotifyInstallEnd() {
  LOG("NotifyInstallEnd");
  SetState(kStateInstallEnd);
  SendStatus("Installed", 0, "", "");
  install_report::ReportInstallComplete(clock_ticks::MillisecondsSince(install_stage_start_ns_));
  Deliver(InstallCtrlMessage::Code(kStateInstallEnd));
}

void InstallImpl::NotifyComplete() {
  LOG("NotifyComplete");
  GlobalConfig& config = GlobalConfig::Instance();
  // Stored before the state turns final, so a thread released by WaitFinished finds the duration
  // in place.
  config.install_duration = clock_ticks::SystemTicks() - config.install_start_ticks;
  if (!SetFinalState(kStateComplete)) return;
  Deliver(InstallCtrlMessage::Code(kStateComplete));
}

void InstallImpl::NotifyError() {
  LOG("NotifyError");
  EndInFailure(kStateError);
}

void InstallImpl::NotifyCancel() {
  LOG("NotifyCancel");
  EndInFailure(kStateCancelled);
}

void InstallImpl::EndInFailure(std::int32_t final_state) {
  // The status and the event tell the state the run failed in, so they go before the change.
  const std::int32_t before = state_.load();
  if (IsFinalState(before)) return;
  if (final_state == kStateCancelled) {
    SendStatus("removed", 0, "", "");
    install_report::ReportEngineCancel(before);
  } else {
    SendStatus(before < kStateInstallStart ? "error" : "InstallError", 0, "", "");
    install_report::ReportEngineError(before);
  }
  // Another thread may have ended the run since the first test; then its final state stands and no
  // second message goes out.
  if (!SetFinalState(final_state)) return;
  Deliver(InstallCtrlMessage::Code(final_state));
}

// The caller must have set install_error_code before: it selects the final state and is the return
// value.
int InstallImpl::BadExit(const std::string& reason) {
  LOG("{}", reason);
  if (!NeedsReinstall()) {
    // A new install that fails leaves no product key behind.
    const std::wstring key = MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther);
    registry::DeleteTree(HKEY_LOCAL_MACHINE, key);
    registry::DeleteTree(HKEY_CURRENT_USER, key);
  }
  GlobalConfig& config = GlobalConfig::Instance();
  config.install_duration = clock_ticks::SystemTicks() - config.install_start_ticks;
  if (config.install_error_code == kInstallCancelled) {
    NotifyCancel();
  } else {
    NotifyError();
  }
  return config.install_error_code;
}

bool InstallImpl::WaitForFileLanded(const std::vector<std::wstring>& paths) {
  constexpr int kPasses = 5;
  constexpr DWORD kPassPauseMs = 1000;
  std::vector<std::wstring>::const_iterator missing;
  for (int pass = 0;; ++pass) {
    // Each look starts again from the first path, so all files must be present in the same look;
    // an empty list passes at once.
    missing = std::find_if(paths.begin(), paths.end(), [](const std::wstring& path) { return !FileExists(path); });
    if (missing == paths.end()) return true;
    if (pass == kPasses) break;
    Sleep(kPassPauseMs);
  }
  GlobalConfig& config = GlobalConfig::Instance();
  config.install_error_code = kExpectedFileMissing;
  config.error_message.Set(WideToUtf8(PathFileName(*missing)));
  LOG("file not found, {}", WideToUtf8(*missing));
  return false;
}
