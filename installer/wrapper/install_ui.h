// InstallUI: the base of the skinned install window. It is a window of the kit and an
// InstallWrapper at once: the common controls of the skin, the close lock (with its timer), the
// quit confirmation, the window's Finish (task removal, single-instance mutex, the wrapper's
// sequence, the close) and the support group fetched in the background. The concrete window
// (InstallWindow) fills in the layout, the cards and the four operations added here.
//
// Threads: construction, the kit's callbacks, the dialogs and every control on the UI thread
// (the main thread). Finish also runs on IPC handler threads (a stop from the store): it only
// lock. The support-group fetch runs on a thread the window owns; it shares only a WindowLink
// with the window, and StopSupportGroupFetch (the end of Exec, at the latest the destructor)
// stops its request and joins it before the services it reports through stop.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "common/data/feedback_group_info.h"
#include "common/events/install_report.h"
#include "dui/dui.h"
#include "wrapper/install_wrapper.h"

// Card names of the install window (also the cards of its exposure and click events).
inline constexpr char kInstallStartCard[] = "install_start_card";
inline constexpr char kCustomInstallCard[] = "custom_install_card";
inline constexpr char kInstallingCard[] = "installing_card";
inline constexpr char kInstallCompleteCard[] = "install_complete_card";

// Private messages posted to the window's UI thread.
inline constexpr UINT kMsgEngineState = WM_USER + 16;    // wParam: an owned InstallCtrlMessage copy
inline constexpr UINT kMsgStoreAppState = WM_USER + 17;  // wParam: an owned InstallerAppInstallState copy
inline constexpr UINT kMsgWindowReady = WM_USER + 18;    // no parameters, no effect
inline constexpr UINT kMsgStoreExited = WM_USER + 19;    // the store client has exited (WaitStoreExit)

// What the window shares with threads that may outlive it: the support group the fetch brings,
// the window-ready flag and whether the window object is gone. Guarded by its mutex.
struct WindowLink final {
  std::mutex mutex;
  std::condition_variable_any changed;
  FeedbackGroupInfo support_group = FeedbackGroupInfo::BuiltIn();
  HWND hwnd = nullptr;
  bool ready = false;  // the concrete window's initialisation has run
  bool gone = false;   // the window object is being destroyed

  // Waits until the window is ready (then posts kMsgWindowReady to it: the post's result), gone
  // or `stop` is requested (false).
  bool PostWhenReady(std::stop_token stop = {});
};

class InstallUI : public DuiLib::WindowImplBase, public InstallWrapper {
 public:
  ~InstallUI() override;

  // The window's finishing sequence; UI thread or an IPC handler thread.
  void Finish() override;

 protected:
  // Starts the support-group fetch (the concrete window registers the IPC handlers last).
  InstallUI();

  // Kit window part.
  void OnWindowInit() override {}
  LRESULT OnClose(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  LRESULT RouteCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  void DispatchNotify(DuiLib::TNotifyUI& msg) override;

  // Added operations, in this order.
  virtual bool PostWindowReady() { return false; }
  virtual void SetInstallButtonEnabled(bool) {}
  virtual void OnPostedMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) = 0;
  virtual void OnControlNotify(DuiLib::TNotifyUI& msg) = 0;

  // Binds the ten common controls; false (with the kit's error text) when one is missing.
  bool BindCommonControls();
  // Hides and disables the close button (true), or shows and enables it again (false). The first
  // lock also starts the timer that unlocks it once the components have had their time.
  void LockClose(bool lock);
  // Shows the quit box for `page`; true when the user confirmed.
  bool ConfirmQuit(const std::string& page);
  void OnAuthorizeOptionClick();
  void OpenUserAgreement();
  void OpenPrivacyPolicy();

  // The card on show (read by Finish on other threads, hence the lock).
  install_report::CurrentCard CurrentCard() const;
  std::string CurrentCardName() const { return CurrentCard().card_id; }
  void SetCurrentCard(std::string card_id, bool legacy);
  // A copy of the support group as the fetch left it.
  FeedbackGroupInfo SupportGroup() const;
  // Marks the window ready for the fetch thread (end of the concrete window's initialisation).
  void MarkWindowReady();
  // Ends the support-group request under way and waits for the fetch thread; any later call
  // does nothing. UI thread.
  void StopSupportGroupFetch();
  // Only asks the fetch to end its request; StopSupportGroupFetch waits for it.
  void RequestSupportGroupStop() { support_group_fetch_.request_stop(); }
  const std::shared_ptr<WindowLink>& Link() const { return link_; }

  // Controls of the skin, bound by BindCommonControls; owned by the kit's layout.
  DuiLib::CContainerUI* main_card_ = nullptr;
  DuiLib::CButtonUI* install_btn_ = nullptr;
  DuiLib::CButtonUI* close_btn_ = nullptr;
  DuiLib::CContainerUI* install_start_card_ = nullptr;
  DuiLib::COptionUI* authorize_option_ = nullptr;
  DuiLib::CButtonUI* agreement_label_ = nullptr;
  DuiLib::CButtonUI* policy_label_ = nullptr;
  DuiLib::CContainerUI* installing_card_ = nullptr;
  DuiLib::CLabelUI* installing_precent_label_ = nullptr;
  DuiLib::CProgressUI* installing_progress_ = nullptr;

  // The window handle is the kit's (GetHWND), readable from any thread.
  std::wstring display_name_;
  double progress_weight_ = 0;
  bool auto_install_ = false;
  std::wstring verb_ = L"安装";
  bool install_app_protocol_pending_ = false;
  bool close_locked_ = false;
  bool close_timer_started_ = false;
  static constexpr UINT kCloseTimerId = 101010;
  std::uint64_t install_start_time_ = 0;  // steady-clock ns

 private:
  // Hides the window, removes the resume task and releases the single-instance mutex.
  void ReleaseRun();

  mutable std::mutex card_mutex_;
  install_report::CurrentCard current_card_;
  std::shared_ptr<WindowLink> link_ = std::make_shared<WindowLink>();
  std::jthread support_group_fetch_;
  // Set once the wrapper's sequence has run: from then on every close goes through.
  std::atomic<bool> finished_{false};
};

// Shows the window and brings it to the foreground, attaching to the foreground thread's input
// when that thread is another one.
void ForceForegroundWindow(HWND window);
// Whether the store client's environment check can be asked for: no store client, or one of
// version 3.0.91.0 or later.
bool NeedsEnvCheckVersion();
