// The install window's engine and store-app states: the posts from other threads to the UI
// thread, the progress texts, the close lock, the failure and environment-check dialogs, and the
// wait for the store client to exit.
#include <charconv>
#include <cmath>

#include <fmt/xchar.h>

#include "common/process/background_task.h"
#include "common/events/install_report.h"
#include "common/base/logger.h"
#include "common/config/once_mark.h"
#include "common/process/process_helper.h"
#include "common/base/text_util.h"
#include "global_config.h"
#include "tool/auto_continue_install.h"
#include "tool/cancel_install.h"
#include "tool/installer_state.h"
#include "tool/launch_market.h"
#include "wrapper/desktop_link.h"
#include "wrapper/install_window.h"
#include "wrapper/tiny_message_box.h"

namespace {

// Carries state records from any thread to the UI thread and turns them into texts, progress,
// dialogs and the end of the run. A sender's record is kept in posted_ under a key, the key
// travels in a window message, and OnPostedMessage takes the record out and passes it to the
// engine or the store-app handler. Both handlers share one progress bar: progress_weight_ is the
// engine's part and the rest is the app's. install_app_protocol_pending_ records that an app
// install is under way, which decides whether a pause, a removal or the store's exit closes the
// window.
constexpr const wchar_t* kComponentLabels[] = {
    L"Other",        L"Kio组件", L"虚拟化组件", L"Android子系统", L"Dusko小程序组件", L"云游戏组件", L"Zimo小程序组件",
    L"",             L"",        L"",           L"",              L"",                L"Pirel引擎",  L"AI知识库",
};

constexpr DWORD kFailureTextColor = 0xFFFF0055;
constexpr DWORD kStoreExitPollMs = 5000;

std::wstring DownloadText(double percent, const std::wstring& name) {
  return fmt::format(L"{:.2f}% 正在下载{}，请稍候...", percent, name);
}

std::wstring InstallText(const std::wstring& verb, const std::wstring& name) {
  return fmt::format(L"正在{}{}，请稍候...", verb, name);
}

int ConfiguredAppType() { return GlobalConfig::Instance().install_config.Get().app_type.value_or(0); }

}  // namespace

std::wstring InstallWindow::ComponentLabel(std::int32_t type) {
  // Valid types run from 0 to 13. Types 7 to 11 have an empty label, so the caller can get an
  // empty string for them as well as for a type outside the table.
  if (type < 0 || type >= static_cast<std::int32_t>(std::size(kComponentLabels))) return {};
  return kComponentLabels[type];
}

// Expects a fraction and not a percentage: "0.45" gives 0.45, while "45" is clamped to 1. Text
// after the number is ignored, and text that is empty, not numeric or out of range for a double
// gives 0.
double InstallWindow::ParseFraction(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // NaN parses without an error and would pass through std::clamp unchanged, so it is tested here.
  if (error != std::errc() || std::isnan(value)) {
    LOG("app progress is no number: {}", text);
    return 0;
  }
  return std::clamp(value, 0.0, 1.0);
}

// The map owns the copy and the message carries only its address as a key, so a message that is
// never delivered leaks nothing. The address is unique for as long as the copy is in the map.
// False means that nothing was queued and the copy is gone.
bool InstallWindow::PostRecord(UINT message, PostedRecord record) {
  auto copy = std::make_unique<PostedRecord>(std::move(record));
  const WPARAM key = reinterpret_cast<WPARAM>(copy.get());
  std::lock_guard lock(posted_mutex_);
  // No window (not made yet, or gone): nothing would ever handle the copy.
  const HWND hwnd = GetHWND();
  if (!hwnd) return false;
  // Stored before the post, so that the UI thread finds the record however soon the message
  // arrives. It waits in TakePosted until this lock is released.
  posted_.emplace(key, std::move(copy));
  if (::PostMessageW(hwnd, message, key, 0)) return true;
  posted_.erase(key);
  return false;
}

// Looks the key up and never dereferences it, so an unknown or already used key just gives null.
// The lock ends with this call, and other threads can go on posting while the record is handled,
// even during a modal dialog.
std::unique_ptr<InstallWindow::PostedRecord> InstallWindow::TakePosted(WPARAM key) {
  std::lock_guard lock(posted_mutex_);
  auto it = posted_.find(key);
  if (it == posted_.end()) return nullptr;
  std::unique_ptr<PostedRecord> record = std::move(it->second);
  posted_.erase(it);
  return record;
}

void InstallWindow::NotifyInstallCtrl(const InstallCtrlMessage& message) { PostRecord(kMsgEngineState, message); }

void InstallWindow::NotifyAppInstallState(const InstallerAppInstallState& state) {
  PostRecord(kMsgStoreAppState, state);
}

bool InstallWindow::PostWindowReady() { return Link()->PostWhenReady(); }

void InstallWindow::OnPostedMessage(UINT message, WPARAM wParam, LPARAM, BOOL& handled) {
  handled = TRUE;
  switch (message) {
    case kMsgEngineState:
      // A record of the wrong kind for its message is taken out and dropped without being handled.
      if (auto record = TakePosted(wParam))
        if (auto* ctrl = std::get_if<InstallCtrlMessage>(record.get())) OnInstallCtrl(*ctrl);
      break;
    case kMsgStoreAppState:
      if (auto record = TakePosted(wParam))
        if (auto* state = std::get_if<InstallerAppInstallState>(record.get())) OnAppInstallCtrl(*state);
      break;
    case kMsgWindowReady:
      break;
    case kMsgStoreExited:
      SwitchCard(CurrentCardName(), kInstallCompleteCard, false);
      break;
    default:
      handled = FALSE;
      break;
  }
}

// Runs on the UI thread. The engine fills the bar from 0 to progress_weight_ * 100, and the
// store's app download continues from there.
void InstallWindow::OnInstallCtrl(const InstallCtrlMessage& message) {
  const double weight = progress_weight_;
  const std::wstring label = ComponentLabel(message.type.value_or(1));
  switch (message.code) {
    case kStateDownloading: {
      // NaN has to become 0 first, since clamping would keep it and converting it to int is
      // undefined. With a weight of 0.5, a reported 80 shows as 40.00% and sets the bar to 40; a
      // missing percent counts as 0.
      const double percent = std::clamp(std::isnan(message.percent.value_or(0)) ? 0.0 : message.percent.value_or(0),
                                        0.0, 100.0) *
                             weight;
      installing_precent_label_->SetText(DownloadText(percent, label));
      installing_progress_->SetValue(static_cast<int>(percent));
      break;
    }
    case kStateInstallStart:
      // The lock lasts until the install-end, complete, error or cancelled state arrives, or until
      // a store state changes it.
      LockClose(true);
      break;
    case kStateInstalling:
      installing_precent_label_->SetText(InstallText(verb_, label));
      LOG("set progress {} {} {}", 100, weight, weight * 100);
      installing_progress_->SetValue(static_cast<int>(weight * 100));
      break;
    case kStateInstallEnd:
    case kStateComplete:
      LockClose(false);
      // kStateInstallEnd only releases the lock; the completion step waits for kStateComplete.
      if (message.code == kStateComplete) InstallComplete();
      break;
    case kStateEnvCheckPassed:
      if (HandleCheckEnvironmentResult(kStateEnvCheckPassed)) break;
      // Set before the launch, so that a store exit reported before any download still closes the
      // window.
      install_app_protocol_pending_ = true;
      LaunchMarketInstallApp(false);
      // Assigning a new jthread stops and joins any earlier watch. The thread gets the window
      // handle by value and reports back only by a posted message.
      store_exit_watch_ = std::jthread(&InstallWindow::WaitStoreExit, GetHWND());
      break;
    case kStateEnvCheckCancelled:
      if (HandleCheckEnvironmentResult(kStateEnvCheckCancelled)) break;
      // With the store already installed the user gets a message and nothing is removed. Otherwise
      // the uninstall runs only if kCtrlFailureUninstalls is set. The run finishes in both cases.
      if (IsStoreInstalled()) {
        TinyMessageBox::ShowModal(GetHWND(), "check_env_cancel_card", CurrentCardName(), L"已为你取消安装",
                                  L"期待您再次回来", SupportGroup(), L"完成", L"");
      } else if ((GlobalConfig::Instance().ctrl_flags & kCtrlFailureUninstalls) != 0) {
        Uninstall();
      }
      Finish();
      break;
    case kStateEnvCheckTimedOut:
    case kStateEnvCheckFailed:
      OnCheckEnvironmentFailed(message);
      break;
    case kStateError:
    case kStateCancelled:
      OnEngineFailed();
      break;
    default:
      break;
  }
}

// Used for the engine's error and cancelled states and for a thread that could not start. Without
// kCtrlFailureUninstalls the window stays open with the red text; with it, the dialog is followed
// by the uninstall and the end of the run.
void InstallWindow::OnEngineFailed() {
  LockClose(false);
  const GlobalConfig& config = GlobalConfig::Instance();
  const int code = config.install_error_code.load();
  const wchar_t* text = L"安装失败，请重试";
  // install_ui 1 has its own text whatever the error code; the network text is chosen only for the
  // other values.
  if (config.install_ui == 1) text = L"安装失败，请重新尝试下载";
  else if (code == kClientUpdateRequestFailed || code == kDownloadFailed || code == kClientUpdateReplyUnusable)
    text = L"网络下载失败，请检查网络后重新安装";
  installing_precent_label_->SetText(text);
  installing_precent_label_->SetTextColor(kFailureTextColor);
  install_report::ReportError();
  if ((config.ctrl_flags & kCtrlFailureUninstalls) == 0) return;  // the user closes the window
  TinyMessageBox::ShowModal(GetHWND(), "install_failed_card", CurrentCardName(),
                            fmt::format(L"{}安装失败", display_name_), L"请重新安装", SupportGroup(), L"取消安装", L"");
  Uninstall();
  Finish();
}

bool InstallWindow::StartEngineOrEnd() {
  if (StartEngineThread()) return true;
  // StartEngineThread also returns false when there is no engine, when the run is finishing or
  // when a thread was already started. Those cases record no error of their own, so they end here
  // without a failure text.
  if (GlobalConfig::Instance().install_error_code.load() != kEngineThreadStartFailed) return false;
  // The failure shows as the engine's would, and the run ends with its code.
  OnEngineFailed();
  Finish();
  return false;
}

// True tells the caller to drop the result. Only the first result counts, and only if
// kCtrlRequestEnvtest is set: if a timeout and then a pass are both queued, the timeout is handled
// and the pass is discarded.
bool InstallWindow::HandleCheckEnvironmentResult(int result) {
  const GlobalConfig& config = GlobalConfig::Instance();
  const bool required = (config.ctrl_flags & kCtrlRequestEnvtest) != 0;
  LOG("[check env] result {} is_already_handled {} is_required_check_env {}", result, env_check_result_handled_,
      required);
  if (required && !env_check_result_handled_) {
    RemoveContinueInstallTask(config.report_data, config.resume_count, 0);
    env_check_result_handled_ = true;
    if (env_check_watcher_.joinable()) {
      env_check_watcher_ = std::jthread();  // stops the watch and waits for its thread
      LOG("check environ thread stoped");
    }
    return false;
  }
  LOG("discard check environment result");
  return true;
}

void InstallWindow::OnCheckEnvironmentFailed(const InstallCtrlMessage& message) {
  if (HandleCheckEnvironmentResult(message.code)) return;
  // The engine's own message, when it sent one, becomes the dialog title in place of the fixed
  // text.
  const std::wstring title = message.message ? Utf8ToWide(*message.message) : std::wstring(L"环境检测不支持");
  TinyMessageBox::ShowModal(GetHWND(), "check_env_failed_card", CurrentCardName(), title,
                            L"当前设备无法运行软件，期待您再次回来", SupportGroup(), L"取消安装", L"");
  // A store that is already on the machine is kept; only a run that found none removes what it
  // installed.
  if (!IsStoreInstalled() && (GlobalConfig::Instance().ctrl_flags & kCtrlFailureUninstalls) != 0) {
    LOG("this time is new install. check env user canceled. do uninstall");
    Uninstall();
  }
  Finish();
}

void InstallWindow::OnAppInstallCtrl(const InstallerAppInstallState& state) {
  const GlobalConfig& config = GlobalConfig::Instance();
  // States for other apps are ignored. When no app_id is configured, the comparison is made with
  // an empty one.
  if (state.app_id != config.install_config.Get().app_id.value_or("")) return;
  // While the store installs its engine the texts name that component; otherwise the app.
  const int app_type = state.app_type.value_or(0);
  const std::wstring name = state.is_installing_engine
                                ? std::wstring(app_type == 2 || app_type == 3 ? L"Dusko小程序组件" : L"虚拟化组件")
                                : display_name_;
  const double weight = progress_weight_;
  const std::string& what = state.state;
  if (what == "app_downloading") {
    install_app_protocol_pending_ = true;
    const double fraction = ParseFraction(state.progress);
    // The limit applies to the app's own download and not to the whole bar: at exactly 0.9 the
    // window can still be closed, above it no longer. A later state with a lower fraction unlocks
    // it again.
    if (fraction > 0.9) {
      LockClose(true);
    } else {
      LockClose(false);
    }
    // Maps the fraction onto the part of the bar the engine left. With a weight of 0.4 and a
    // fraction of 0.5 the value is 0.6 * 0.5 * 100 + 40 = 70.
    const double value = (1 - weight) * fraction * 100 + weight * 100;
    installing_precent_label_->SetText(DownloadText(value, name));
    installing_progress_->SetValue(static_cast<int>(value));
  } else if (what == "app_download_complete") {
    LockClose(true);
    installing_precent_label_->SetText(ConfiguredAppType() == 1 ? std::wstring(L"正在启动虚拟化组件，请稍候...")
                                                                : DownloadText(100.0, name));
    install_app_protocol_pending_ = true;
    // For this engine and UI mode the completed download already counts as the end: the bar is
    // filled, the end is announced and the desktop link is applied without waiting for
    // app_install_complete. The window is not closed here.
    if (config.install_ui == 1 && state.engine_name.value_or("") == "TqApp") {
      installing_progress_->SetValue(100);
      SendInstallerState("end_install", config.sdk_product, std::nullopt);
      OnceMark(L"pckio.sdk.mark").Set();
      ApplyDesktopLinkAfterInstall();
    }
  } else if (what == "app_download_error" || what == "app_install_error") {
    LockClose(false);
    LOG("app install error. state: {}", what);
    // Cleared before the modal dialog, so that a store exit arriving while it is open is ignored
    // and does not close the window.
    install_app_protocol_pending_ = false;
    if ((config.ctrl_flags & kCtrlFailureUninstalls) != 0) {
      // The store's record carries no error code.
      TinyMessageBox::ShowModal(GetHWND(), "install_app_failed_card", CurrentCardName(),
                                fmt::format(L"{}安装失败", display_name_), fmt::format(L"请重新安装，错误码{}", 0),
                                SupportGroup(), L"取消安装", L"");
      Uninstall();
      Finish();
    } else {
      // Without the uninstall flag a failed app install still leads to the completion card, and
      // the run goes on.
      SwitchCard(CurrentCardName(), kInstallCompleteCard, false);
    }
  } else if (what == "app_install_start" || what == "app_installing") {
    LockClose(true);
    install_app_protocol_pending_ = true;
    LOG("app install state: {}, set progress max", what);
    installing_precent_label_->SetText(InstallText(verb_, name));
    installing_progress_->SetValue(100);
  } else if (what == "app_install_complete") {
    LockClose(false);
    install_app_protocol_pending_ = false;
    LOG("app install complete");
    CompleteAndClose();
  } else if (what == "app_download_pause" || what == "app_download_removed" || what == "corvane_store_exit") {
    // These states close the window only while an app install is pending. After
    // app_install_complete or an error the flag is off, so the store's later exit is just logged.
    if (install_app_protocol_pending_) {
      LockClose(false);
      install_app_protocol_pending_ = false;
      LOG("error happended. close. {}", what);
      Close(1);
    } else {
      LOG("not start install yet. ignore app ctrl msg state {}", what);
    }
  }
}

// Body of the store_exit_watch_ thread. A stop request ends it without a message, so the
// completion card appears only when the process is really no longer found.
void InstallWindow::WaitStoreExit(std::stop_token stop, HWND window) {
  // This extra wait gives the store just launched time to appear, since a process not yet running
  // would look like one that has exited. The first check comes after about 10 seconds and the next
  // ones every 5, so an exit at 12 seconds is noticed at about 15.
  if (!SleepUnlessStopped(kStoreExitPollMs, stop)) return;
  do {
    if (!SleepUnlessStopped(kStoreExitPollMs, stop)) return;
  } while (FindProcessId(L"CorvaneStore.exe") != 0);  // 0 also when the list cannot be read
  ::PostMessageW(window, kMsgStoreExited, 0, 0);
}
