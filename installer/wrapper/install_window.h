// InstallWindow: the skinned install window, the front end of every run that is not silent. It
// lays out "corvan_install_ui.xml", moves between the start, custom, installing and completion
// cards, turns the engine's and the store's states into texts, progress and dialogs, starts the
// install from the user's choices, shows the carousel and hands over to the store at the end.
//
// Files: install_window.cpp (construction, controls, cards), install_window_states.cpp (engine
// and store-app states), install_window_start.cpp (notifications, options, location, the start
// of the install), install_window_finish.cpp (carousel, app detail, completion).
//
// Threads: everything on the UI thread (the main thread) except NotifyInstallCtrl and
// NotifyAppInstallState (any thread: they post an owned copy to the UI thread) and the window's
// own threads: the carousel loader and the support-group fetch (they touch only GlobalConfig,
// the WindowLink and the services they report through), the store-exit watch (posts to the
// window handle) and the environment-check watcher. The window owns each; the end of Exec stops
// their transfers and waits, so none outlives the run's services (at the latest, the destructor
// does). Posted copies that the window did not handle are freed with it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "wrapper/install_ui.h"

class InstallWindow final : public InstallUI {
 public:
  // Registers the IPC handlers with this object as their target (ipc::Init has run).
  InstallWindow();
  ~InstallWindow() override;

  // Wrapper part.
  void Exec() override;
  void NotifyInstallCtrl(const InstallCtrlMessage& message) override;
  void NotifyAppInstallState(const InstallerAppInstallState& state) override;
  void OnInstallCtrl(const InstallCtrlMessage& message) override;
  void OnAppInstallCtrl(const InstallerAppInstallState& state) override;

  // Label of a component type in the progress texts; empty for a type outside the table.
  static std::wstring ComponentLabel(std::int32_t type);
  // The store's progress text (a fraction 0 to 1) as a number in [0, 1]; 0 for text that is no
  // number.
  static double ParseFraction(std::string_view text);
  // Waits (the window's store-exit watch) until no "CorvaneStore.exe" runs, then posts
  // kMsgStoreExited to `window`; a window that has gone by then takes no post. A stop ends the
  // wait without a post.
  static void WaitStoreExit(std::stop_token stop, HWND window);
  // Downloads the configured carousel images into the install-resources folder (the window's
  // loader thread, started by construction); writes only GlobalConfig's carousel list. A stop
  // ends the download under way and leaves the rest not loaded.
  static void LoadCarouselImages(std::stop_token stop);

 protected:
  // Kit window part.
  std::wstring_view ClassName() const override { return L"corvane_install"; }
  std::wstring SkinFile() override { return L"corvan_install_ui.xml"; }
  void OnWindowInit() override;

  // InstallUI part.
  bool PostWindowReady() override;
  void SetInstallButtonEnabled(bool enabled) override;
  void OnPostedMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  void OnControlNotify(DuiLib::TNotifyUI& msg) override;

 private:
  // Cards.
  void ShowStartCard();
  void SwitchCard(const std::string& from, const std::string& to, bool legacy);
  void UpdateCardTexts(const std::string& card);
  // Whether the start card shows the app (its logo card and the app-style install button).
  static bool ShowsApp();

  // Engine and store-app states.
  bool HandleCheckEnvironmentResult(int result);
  void OnCheckEnvironmentFailed(const InstallCtrlMessage& message);
  void OnEngineFailed();
  // Starts the engine thread (the install button's start). When the thread cannot be made the
  // run ends with kEngineThreadStartFailed: the failure shows on the installing card and the
  // window finishes. False when no thread was started.
  bool StartEngineOrEnd();
  // The window front end's run: Exec but for the end of the window's threads.
  void Run();
  // The engine had no window to finish: the window could not be made (no display to show it
  // on, a missing skin or control); the run ends with `code`.
  void EndWithoutWindow(int code);
  // Stops the window's own threads and waits for their end (Exec's last step).
  void StopWindowThreads();

  // Start, options and location.
  void StartInstall();
  void OnClickButtonBrowse();
  void OnStartMenuOptionClick();
  void OnDesktopLinkOptionClick();
  void OnAutoStartOptionClick();

  // Carousel, app detail and completion.
  void ShowFirstCarouselImage();
  void ShowCarouselImage(std::uint64_t index);
  void FetchAppDetail();
  void InstallComplete();
  void CompleteAndClose();

  // Posted copies owned until handled (or freed with the window).
  using PostedRecord = std::variant<InstallCtrlMessage, InstallerAppInstallState>;
  bool PostRecord(UINT message, PostedRecord record);
  std::unique_ptr<PostedRecord> TakePosted(WPARAM key);

  DuiLib::CButtonUI* mini_btn_ = nullptr;
  DuiLib::CContainerUI* display_card_ = nullptr;
  DuiLib::CContainerUI* main_display_card_ = nullptr;
  DuiLib::CContainerUI* main_logo_card_ = nullptr;
  DuiLib::CContainerUI* app_logo_card_ = nullptr;
  DuiLib::CLabelUI* app_label_ = nullptr;
  DuiLib::CLabelUI* app_install_name_label_ = nullptr;
  DuiLib::CLabelUI* app_install_tips_label_ = nullptr;
  DuiLib::CContainerUI* installing_display_card_ = nullptr;
  std::uint64_t carousel_index_ = 0;
  std::array<DuiLib::CButtonUI*, 4> carousel_dots_{};
  static constexpr UINT kCarouselTimerId = 1;
  static constexpr UINT kCarouselIntervalMs = 5000;
  DuiLib::CButtonUI* expand_btn_ = nullptr;
  DuiLib::CButtonUI* expand_label_ = nullptr;
  DuiLib::CContainerUI* custom_install_card_ = nullptr;
  DuiLib::CContainerUI* options_panel_ = nullptr;
  DuiLib::CLabelUI* browse_label_ = nullptr;
  DuiLib::CContainerUI* browse_layout_ = nullptr;
  DuiLib::CEditUI* install_path_edit_ = nullptr;
  DuiLib::CButtonUI* browse_btn_ = nullptr;
  DuiLib::COptionUI* start_menu_option_ = nullptr;
  DuiLib::COptionUI* desktop_link_option_ = nullptr;
  DuiLib::COptionUI* auto_start_option_ = nullptr;
  DuiLib::CButtonUI* feedback_icon_ = nullptr;
  DuiLib::CButtonUI* feedback_label_ = nullptr;
  // The window-ready record is the WindowLink of InstallUI.
  // Whether OnWindowInit found every control the window works with.
  bool controls_bound_ = false;
  std::jthread env_check_watcher_;  // stopping and joining it is its handle's destruction
  std::jthread carousel_loader_;    // so is this one's
  std::jthread store_exit_watch_;   // and this one's
  bool env_check_result_handled_ = false;
  std::wstring app_icon_path_;

  // Keyed by the address each post carries as wParam.
  std::mutex posted_mutex_;
  std::map<WPARAM, std::unique_ptr<PostedRecord>> posted_;
};

// Whether `app_id` may name a file or folder: a package name of letters, digits, '.', '_' and
// '-', not "." or "..", at most 255 characters.
bool IsPackageName(std::string_view app_id);
