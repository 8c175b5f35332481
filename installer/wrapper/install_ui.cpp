/*
 * Common part of the install window: binds the shared controls, locks the close button for a time,
 * confirms a quit and finishes the run. A background thread fetches the support group and shares
 * only the WindowLink with the window; MarkWindowReady lets it post, and the destructor marks the
 * link gone before joining it. A close by the user goes through OnClose into Finish, which sets
 * finished_ so that the close it requests is let through. The link and the current card each have
 * their own mutex.
 */
#include "wrapper/install_ui.h"

#include <fmt/xchar.h>

#include "common/process/account_helper.h"
#include "common/base/built_in_settings.h"
#include "common/data/feedback_config_fetcher.h"
#include "common/base/logger.h"
#include "common/config/multi_inst.h"
#include "common/process/named_mutex.h"
#include "common/process/process_helper.h"
#include "common/base/text_util.h"
#include "global_config.h"
#include "tool/auto_continue_install.h"
#include "tool/cancel_install.h"
#include "tool/launch_market.h"
#include "wrapper/display_name.h"
#include "wrapper/tiny_message_box.h"

namespace {

// Close-lock time per component of the run (or for a run without an engine).
constexpr UINT kCloseLockPerComponentMs = 20000;

// `setting` is a key of the built-in settings, whose value is the address to open.
void OpenPage(std::string_view setting) {
  install_report::Params params;
  install_report::ReportClick(kInstallStartCard, "terms_label", params);
  ShellExecuteRun(Utf8ToWide(built_in_settings::Get(setting)), L"", false, L"", SW_SHOWNORMAL, 0);
}

}  // namespace

bool WindowLink::PostWhenReady(std::stop_token stop) {
  std::unique_lock lock(mutex);
  // A stop while neither flag is set gives false. The mutex stays held through the post, so the
  // destructor cannot set `gone` between this test and the use of hwnd.
  if (!changed.wait(lock, stop, [this] { return ready || gone; }) || gone) return false;
  return PostMessageW(hwnd, kMsgWindowReady, 0, 0) != FALSE;
}

InstallUI::InstallUI() {
  // Owned by the window, which stops and joins it (StopSupportGroupFetch); it shares only the
  // link, so a window that has gone by the time it ends takes no post.
  support_group_fetch_ = std::jthread([link = link_](std::stop_token stop) {
    const FeedbackGroupInfo group = FetchZimoGroupCfg("", stop);
    // A stopped fetch leaves the group already in the link untouched.
    if (stop.stop_requested()) return;
    {
      // The group is stored before the post, so whoever handles the message finds it. The lock
      // ends with this block because PostWhenReady takes the same mutex.
      std::lock_guard lock(link->mutex);
      link->support_group = group;
    }
    link->PostWhenReady(stop);
  });
  display_name_ = DisplayName();
}

InstallUI::~InstallUI() {
  {
    std::lock_guard lock(link_->mutex);
    // Set before the join: a fetch that is just ending then sees that the window has gone and
    // doesn't post to it.
    link_->gone = true;
  }
  link_->changed.notify_all();
  StopSupportGroupFetch();
}

void InstallUI::StopSupportGroupFetch() {
  support_group_fetch_.request_stop();
  // The joinable test allows a second call, such as the destructor's after an earlier stop.
  if (support_group_fetch_.joinable()) support_group_fetch_.join();
}

void InstallUI::MarkWindowReady() {
  {
    std::lock_guard lock(link_->mutex);
    // The handle is written before `ready` and under the same lock, so a thread that sees the flag
    // also sees the handle.
    link_->hwnd = GetHWND();
    link_->ready = true;
  }
  link_->changed.notify_all();
}

FeedbackGroupInfo InstallUI::SupportGroup() const {
  std::lock_guard lock(link_->mutex);
  return link_->support_group;
}

// Returns a copy, so the caller keeps no reference to a card that SetCurrentCard may replace.
install_report::CurrentCard InstallUI::CurrentCard() const {
  std::lock_guard lock(card_mutex_);
  return current_card_;
}

void InstallUI::SetCurrentCard(std::string card_id, bool legacy) {
  std::lock_guard lock(card_mutex_);
  current_card_ = {std::move(card_id), legacy};
}

// Must succeed before the other methods run: LockClose and OnAuthorizeOptionClick use the controls
// without a null test.
bool InstallUI::BindCommonControls() {
  main_card_ = FindControl<DuiLib::CContainerUI>(L"main_card");
  install_btn_ = FindControl<DuiLib::CButtonUI>(L"install_btn");
  close_btn_ = FindControl<DuiLib::CButtonUI>(L"close_btn");
  install_start_card_ = FindControl<DuiLib::CContainerUI>(L"install_start_card");
  authorize_option_ = FindControl<DuiLib::COptionUI>(L"authorize_option");
  agreement_label_ = FindControl<DuiLib::CButtonUI>(L"agreement_label");
  policy_label_ = FindControl<DuiLib::CButtonUI>(L"policy_label");
  installing_card_ = FindControl<DuiLib::CContainerUI>(L"installing_card");
  installing_precent_label_ = FindControl<DuiLib::CLabelUI>(L"installing_precent_label");
  installing_progress_ = FindControl<DuiLib::CProgressUI>(L"installing_progress");
  if (!(main_card_ && install_btn_ && close_btn_ && install_start_card_ && authorize_option_ && agreement_label_ &&
        policy_label_ && installing_card_ && installing_precent_label_ && installing_progress_)) {
    DuiLib::SetLastErrorText(L"a common control of the install window is missing from its layout");
    return false;
  }
  const GlobalConfig& config = GlobalConfig::Instance();
  if (config.install_config.Get().auto_authorize.value_or(0) == 1) {
    // The box and the install button are set together, the same pairing that
    // OnAuthorizeOptionClick keeps.
    authorize_option_->Selected(true);
    SetInstallButtonEnabled(true);
  }
  // A reinstall begins at half: the label reads "50.00%" and the bar has to match it.
  if (NeedsReinstall()) {
    installing_precent_label_->SetText(fmt::format(L"{:.2f}% 正在下载{}，请稍候...", 50.0, L""));
    installing_progress_->SetValue(50);
  }
  return true;
}

void InstallUI::LockClose(bool lock) {
  close_btn_->SetVisible(!lock);
  close_btn_->SetEnabled(!lock);
  close_locked_ = lock;
  // Unlocking needs no timer, and close_timer_started_ keeps a repeated lock from restarting the
  // countdown.
  if (!lock || close_timer_started_) return;
  const std::shared_ptr<InstallImpl> engine = Engine();
  // The lock lasts longer for more components: three give 3 * 20000 = 60000 ms, and a run without
  // an engine gets 20000 ms.
  const UINT elapse =
      engine ? static_cast<UINT>(engine->ComponentCount()) * kCloseLockPerComponentMs : kCloseLockPerComponentMs;
  m_pm.SetTimer(close_btn_, kCloseTimerId, elapse);
  close_timer_started_ = true;
}

void InstallUI::DispatchNotify(DuiLib::TNotifyUI& msg) {
  OnControlNotify(msg);
  // The null test covers notifications that arrive before the controls are bound.
  if (msg.sType == L"timer" && close_btn_ && msg.pSender == close_btn_ && msg.wParam == kCloseTimerId) {
    LockClose(false);
    // The timer would go on ticking; ending it at the first tick makes it a one-off.
    m_pm.KillTimer(close_btn_, kCloseTimerId);
  }
  WindowImplBase::DispatchNotify(msg);
}

LRESULT InstallUI::RouteCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  // OnPostedMessage decides through `handled` whether the message is used up; the result is 0
  // either way.
  OnPostedMessage(message, wParam, lParam, handled);
  return 0;
}

LRESULT InstallUI::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Once the run is finished every close goes through, the close lock included: a window that
  // refused the close Finish asked for would stay hidden and keep the process alive.
  if (finished_.load()) {
    handled = FALSE;
    return 0;
  }
  // A finish under way on another thread closes the window itself when it is done.
  if (close_locked_ || Finishing()) {
    // TRUE ends the message here and keeps the window open; FALSE, as above, lets the close
    // proceed.
    handled = TRUE;
    return 0;
  }
  const install_report::CurrentCard card = CurrentCard();
  install_report::Params params;
  install_report::ReportClick(card.card_id, "close_btn", params);
  if (!ConfirmQuit(card.card_id)) {
    handled = TRUE;
    return 0;
  }
  // Uninstalls only when the store client is not installed and the flag asks for it.
  if (!IsStoreInstalled() && (GlobalConfig::Instance().ctrl_flags & kCtrlFailureUninstalls) != 0) {
    LOG("on close. try do uninstall");
    Uninstall();
  }
  if (install_app_protocol_pending_) {
    LaunchMarketInstallApp(false);
    // Cleared so that a pending request is handed over once.
    install_app_protocol_pending_ = false;
  }
  Finish();
  handled = FALSE;
  return 0;
}

bool InstallUI::ConfirmQuit(const std::string& page) {
  const GlobalConfig& config = GlobalConfig::Instance();
  // With the progress flag the configured name is used even when empty, and the question then
  // simply has no name in it; DisplayName's fallback doesn't apply here.
  const std::wstring name = (config.ctrl_flags & kCtrlShowProgress) != 0
                                ? Utf8ToWide(config.install_config.Get().display_name.value_or(""))
                                : std::wstring(L"Halvex Kio");
  const UINT result =
      TinyMessageBox::ShowModal(GetHWND(), "quit_install_card", page, L"退出安装",
                                fmt::format(L"确定要退出安装{}程序吗？", name), SupportGroup(), L"退出", L"取消");
  // Any result other than the confirm code counts as staying.
  return result == TinyMessageBox::kConfirmed;
}

void InstallUI::ReleaseRun() {
  // Hidden first, so the window is out of sight while the rest of the finish runs.
  if (const HWND hwnd = GetHWND()) ShowWindow(false, false);
  GlobalConfig& config = GlobalConfig::Instance();
  RemoveContinueInstallTask(config.install_source, config.resume_count, 1);
  // The mutex name is rebuilt rather than stored, so the channel id, install action and elevation
  // must still be those it was taken under.
  const SingleInstanceName name = GetSingleInstanceName(config.install_config.Get().channel_id.value_or(0),
                                                        config.install_action, IsProcessElevated());
  ReleaseNamedMutex(name.name, name.global);
}

void InstallUI::Finish() {
  ReleaseRun();
  InstallWrapper::Finish();
  // Has to come after the base class's finish and before Close: OnClose lets the close through
  // only once this is set, and would otherwise swallow it because a finish is under way.
  finished_ = true;
  if (GetHWND()) Close(1);
  install_report::EndCardExposure(CurrentCard());
}

void InstallUI::OnAuthorizeOptionClick() {
  // The click comes before the option changes its state.
  const bool selected = !authorize_option_->IsSelected();
  // For an unticked box IsSelected() is still false here, so `selected` is true, the button is
  // enabled and "enable" is reported.
  GlobalConfig::Instance().authorize_selected = selected;
  SetInstallButtonEnabled(selected);
  install_report::Params params{{"setup", selected ? "enable" : "disable"}};
  install_report::ReportClick(kInstallStartCard, "authorize_option", params);
}

void InstallUI::OpenUserAgreement() { OpenPage("user_agreement_url"); }

void InstallUI::OpenPrivacyPolicy() { OpenPage("privacy_policy_url"); }

// Windows limits which threads may take the foreground. Sharing the input state of the thread that
// has it lets the call through.
void ForceForegroundWindow(HWND window) {
  ::ShowWindow(window, SW_SHOW);
  const HWND foreground = GetForegroundWindow();
  const DWORD own_thread = GetCurrentThreadId();
  const DWORD foreground_thread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
  // Attaching is skipped when this thread already owns the foreground window, as a thread cannot
  // attach to itself.
  if (foreground && foreground_thread != own_thread && AttachThreadInput(own_thread, foreground_thread, TRUE)) {
    // Top-most and back at once: the window comes up without staying above everything.
    constexpr UINT kNoMoveNoSizeNoOwner = SWP_NOMOVE | SWP_NOSIZE | SWP_NOOWNERZORDER;
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, kNoMoveNoSizeNoOwner);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, kNoMoveNoSizeNoOwner);
    SetForegroundWindow(window);
    SetFocus(window);
    // Undone at once, or the two threads would go on sharing focus and keyboard state.
    AttachThreadInput(own_thread, foreground_thread, FALSE);
    return;
  }
  // Reached when there is no foreground window, when it is this thread's own, or when attaching
  // failed; Windows may then refuse the request.
  SetForegroundWindow(window);
  SetFocus(window);
}

bool NeedsEnvCheckVersion() {
  if (!IsStoreInstalled()) return true;
  return CompareVersion(MultiInst::GetInstance().GetMainVersion(), L"3.0.91.0") >= 0;
}
