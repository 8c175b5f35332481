/*
 * Builds the install window, runs it and moves it from card to card. The constructor prepares the
 * data the layout shows and then opens the object to IPC; Exec wraps Run, which creates the
 * window, shows the start card and stays in the modal loop until the window closes. Create leads
 * to OnWindowInit, whose control pointers the card methods then use without null checks, so Run
 * goes no further unless controls_bound_ is set. SwitchCard keeps size, pictures, visibility,
 * carousel timer and exposure reports in step with the current card. Exec ends by joining the
 * window's threads.
 */
#include "wrapper/install_window.h"

#include <fmt/xchar.h>

#include <algorithm>
#include <cctype>

#include "common/base/clock_ticks.h"
#include "common/events/install_report.h"
#include "common/base/logger.h"
#include "common/base/text_util.h"
#include "global_config.h"
#include "tool/launch_market.h"
#include "wrapper/desktop_link.h"

namespace {

// Pop-up, caption, system menu, clipping siblings and children.
constexpr DWORD kWindowStyle = 0x86C80000;
constexpr int kWindowWidth = 664;
constexpr int kStartHeight = 480;
constexpr int kCustomHeight = 580;
// Height of the custom card when its options panel is hidden, 16 less than with the panel. A
// repair run takes kLocationRowsHeight off whichever of the two applies.
constexpr int kCustomHeightWithoutOptions = 564;
// The location rows a repair run hides.
constexpr int kLocationRowsHeight = 52;
constexpr UINT kIconResource = 101;

// Hover and pressed states share one picture, so callers pass two images for three states.
void SetButtonImages(DuiLib::CButtonUI* button, const std::wstring& normal, const std::wstring& hot) {
  button->SetNormalImage(normal);
  button->SetHotImage(hot);
  button->SetPushedImage(hot);
}

}  // namespace

// The cast matters because isalnum does not accept negative values, which a plain char can hold
// for bytes above 127. Path separators and colons fail the test: "com.a-b_1" passes, "a/b" does
// not.
bool IsPackageName(std::string_view app_id) {
  if (app_id.empty() || app_id.size() > 255 || app_id == "." || app_id == "..") return false;
  return std::all_of(app_id.begin(), app_id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

InstallWindow::InstallWindow() {
  GlobalConfig& config = GlobalConfig::Instance();
  // Owned by the window, which stops its download and joins it at the end of Exec.
  if (!config.carousel_images.Get().empty()) carousel_loader_ = std::jthread(&InstallWindow::LoadCarouselImages);
  // This copy predates FetchAppDetail, which may change the name and the app type in the
  // configuration; take a new copy for values needed after the fetch.
  const InstallConfig install_config = config.install_config.Get();
  auto_install_ = install_config.install_mode.value_or(0) == 1;
  progress_weight_ = (config.ctrl_flags & kCtrlShowProgress) != 0 ? 0.18 : 1.0;
  // Runs on the constructing thread, so the window waits for it. It must come before Create: the
  // title and the app icon use the name and path it stores.
  if (config.fetch_app_detail) FetchAppDetail();
  // Last: from here on IPC threads may call this object.
  InitIpc();
}

// After a normal Exec the handles are already empty and this second stop has nothing left to do;
// it matters when Exec was not reached.
InstallWindow::~InstallWindow() {
  // The watcher posts through this object: it ends before anything it uses does.
  StopWindowThreads();
}

void InstallWindow::StopWindowThreads() {
  // Every transfer is told to stop before the first join, so their aborts overlap.
  for (std::jthread* thread : {&env_check_watcher_, &carousel_loader_, &store_exit_watch_}) thread->request_stop();
  RequestSupportGroupStop();
  // Assigning an empty jthread requests a stop and joins the old thread, so each of these lines
  // blocks until that thread has ended.
  env_check_watcher_ = std::jthread();
  carousel_loader_ = std::jthread();
  store_exit_watch_ = std::jthread();
  StopSupportGroupFetch();
}

// Run returns early in several cases; stopping the threads here covers all of them.
void InstallWindow::Exec() {
  Run();
  // The window's threads report through the services that shutdown stops next.
  StopWindowThreads();
}

void InstallWindow::Run() {
  if (!Create(nullptr, display_name_, kWindowStyle, 0, CW_USEDEFAULT, CW_USEDEFAULT, kWindowWidth, kStartHeight)) {
    // The kit says so when there is no display to show a window on.
    const bool no_display = GetLastError() == ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION;
    EndWithoutWindow(no_display ? kDisplayUnavailable : kWindowUnavailable);
    return;
  }
  // OnWindowInit returns nothing, so a missing control is reported through this flag. Create has
  // succeeded here, but the window is not usable.
  if (!controls_bound_) {
    EndWithoutWindow(kWindowUnavailable);
    return;
  }
  SetIcon(kIconResource);
  CenterWindow();
  const GlobalConfig& config = GlobalConfig::Instance();
  // Read afresh because the fetched app detail may have replaced the configured type; a missing
  // type counts as 0 and keeps the default verb.
  const int app_type = config.install_config.Get().app_type.value_or(0);
  if (config.install_ui == 1 && (app_type == 2 || app_type == 3)) verb_ = L"运行";
  // With no app to bring up and the store completely in place there is nothing to install, so the
  // run finishes before any card is shown or the modal loop starts.
  if (!ShouldPullupApp() && IsStoreInstalled() && IsStoreFullyInstalled()) {
    LOG("corvane already install");
    CompleteAndClose();
    return;
  }
  // In an automatic or resumed run this already starts the install; states posted to the window
  // are handled once messages are pumped.
  ShowStartCard();
  ForceForegroundWindow(GetHWND());
  ShowModal();
  // Every way out of the loop has finished already; a window destroyed any other way still must
  // not leave the engine thread running under a front end that goes.
  InstallWrapper::Finish();
}

void InstallWindow::EndWithoutWindow(int code) {
  LOG("install window not shown: {}", WideToUtf8(DuiLib::LastErrorText()));
  // ReportError takes no argument, so the code has to be in the configuration before the call.
  GlobalConfig::Instance().install_error_code = code;
  install_report::ReportError();
  // The qualified call bypasses the window's own Finish and runs just the wrapper's sequence.
  InstallWrapper::Finish();
}

void InstallWindow::OnWindowInit() {
  // The result is kept rather than acted on at once, because the check below needs to know which
  // of the two binding steps failed.
  const bool common = BindCommonControls();
  display_card_ = FindControl<DuiLib::CContainerUI>(L"display_card");
  mini_btn_ = FindControl<DuiLib::CButtonUI>(L"mini_btn");
  main_display_card_ = FindControl<DuiLib::CContainerUI>(L"main_display_card");
  main_logo_card_ = FindControl<DuiLib::CContainerUI>(L"main_logo_card");
  // The two tag labels stay local: they are hidden below and not needed again.
  DuiLib::CControlUI* title_tag_label = FindControl(L"title_tag_label");
  DuiLib::CControlUI* main_logo_tag_label = FindControl(L"main_logo_tag_label");
  app_logo_card_ = FindControl<DuiLib::CContainerUI>(L"app_logo_card");
  app_label_ = FindControl<DuiLib::CLabelUI>(L"app_label");
  app_install_name_label_ = FindControl<DuiLib::CLabelUI>(L"app_install_name_label");
  app_install_tips_label_ = FindControl<DuiLib::CLabelUI>(L"app_install_tips_label");
  installing_display_card_ = FindControl<DuiLib::CContainerUI>(L"installing_display_card");
  // Looks up carousel_0_btn to carousel_3_btn, one for each entry of the array.
  for (std::size_t i = 0; i < carousel_dots_.size(); ++i)
    carousel_dots_[i] = FindControl<DuiLib::CButtonUI>(fmt::format(L"carousel_{}_btn", i));
  expand_btn_ = FindControl<DuiLib::CButtonUI>(L"expand_btn");
  expand_label_ = FindControl<DuiLib::CButtonUI>(L"expand_label");
  custom_install_card_ = FindControl<DuiLib::CContainerUI>(L"custom_install_card");
  browse_label_ = FindControl<DuiLib::CLabelUI>(L"browse_label");
  browse_layout_ = FindControl<DuiLib::CContainerUI>(L"browse_layout");
  install_path_edit_ = FindControl<DuiLib::CEditUI>(L"install_path_edit");
  browse_btn_ = FindControl<DuiLib::CButtonUI>(L"browse_btn");
  start_menu_option_ = FindControl<DuiLib::COptionUI>(L"start_menu_option");
  desktop_link_option_ = FindControl<DuiLib::COptionUI>(L"desktop_link_option");
  auto_start_option_ = FindControl<DuiLib::COptionUI>(L"auto_start_option");
  options_panel_ = FindControl<DuiLib::CContainerUI>(L"options_panel");
  feedback_icon_ = FindControl<DuiLib::CButtonUI>(L"feedback_icon");
  feedback_label_ = FindControl<DuiLib::CButtonUI>(L"feedback_label");

  controls_bound_ = common && display_card_ && mini_btn_ && main_display_card_ && main_logo_card_ &&
                    title_tag_label && main_logo_tag_label && app_logo_card_ && app_label_ &&
                    app_install_name_label_ && app_install_tips_label_ && installing_display_card_ &&
                    std::ranges::all_of(carousel_dots_, [](auto* dot) { return dot != nullptr; }) && expand_btn_ &&
                    expand_label_ && custom_install_card_ && browse_label_ && browse_layout_ && install_path_edit_ &&
                    browse_btn_ && start_menu_option_ && desktop_link_option_ && auto_start_option_ &&
                    options_panel_ && feedback_icon_ && feedback_label_;
  if (!controls_bound_) {
    // When the common controls failed, BindCommonControls has already set its own error text,
    // which this one would overwrite.
    if (common) DuiLib::SetLastErrorText(L"a control of the install window is missing from its layout");
    return;
  }

  title_tag_label->SetVisible(false);
  mini_btn_->SetPadding(RECT{340, 16, 0, 0});
  main_logo_tag_label->SetVisible(false);
  const GlobalConfig& config = GlobalConfig::Instance();
  install_path_edit_->SetText(config.install_dir.Get());
  // The options show what the configuration says, ticked or not: the layout ticks all three, and
  // the install takes the options' states.
  const InstallConfig install_config = config.install_config.Get();
  // A setting that is absent counts as 1 and leaves the option ticked; an explicit 0 clears it.
  start_menu_option_->Selected(install_config.create_start_menu_link.value_or(1) != 0);
  desktop_link_option_->Selected(install_config.create_desktop_link.value_or(1) != 0);
  auto_start_option_->Selected(install_config.auto_start_market.value_or(1) != 0);
  if (config.fetch_app_detail && !app_icon_path_.empty()) app_label_->SetBkImage(app_icon_path_);
  // Comes last because it releases the threads waiting on the WindowLink, which then post to this
  // window. A window with a missing control returns earlier and is not marked ready.
  MarkWindowReady();
}

// A missing source trace compares as an empty text, so the app is shown whenever there is one to
// bring up, except for the one source named here.
bool InstallWindow::ShowsApp() {
  return ShouldPullupApp() && GlobalConfig::Instance().install_config.Get().source_trace.value_or("") != "DoruvAve";
}

void InstallWindow::ShowStartCard() {
  // Must precede SetInstallButtonEnabled, which does nothing unless the current card is the start
  // or custom card.
  SetCurrentCard(kInstallStartCard, auto_install_);
  install_report::ReportInstallStartCardExposure(true, auto_install_);
  install_start_time_ = static_cast<std::uint64_t>(clock_ticks::SteadyNs());
  // These runs skip the user's choices, but the exposure was reported above so that the closing
  // report in SwitchCard has its counterpart.
  if (auto_install_ || GlobalConfig::Instance().resume_count > 0) {
    StartInstall();
    return;
  }
  UpdateCardTexts(kInstallStartCard);
  // With the store already installed, the controls that open the custom card are hidden.
  if (IsStoreInstalled()) {
    expand_label_->SetVisible(false);
    expand_btn_->SetVisible(false);
  }
  SetInstallButtonEnabled(authorize_option_->IsSelected());
  install_start_card_->SetVisible(true);
  custom_install_card_->SetVisible(false);
}

// The choice depends on ShowsApp alone. Both branches set both logo cards, so exactly one of them
// is visible whatever was shown before.
void InstallWindow::UpdateCardTexts(const std::string&) {
  if (ShowsApp()) {
    main_logo_card_->SetVisible(false);
    app_logo_card_->SetVisible(true);
    app_install_name_label_->SetText(display_name_);
    app_install_tips_label_->SetText(fmt::format(L"安装{}，在电脑端使用{}", L"Halvex Kio", display_name_));
    return;
  }
  main_logo_card_->SetVisible(true);
  app_logo_card_->SetVisible(false);
}

void InstallWindow::SetInstallButtonEnabled(bool enabled) {
  const std::string card = CurrentCardName();
  // On the installing and completion cards the call leaves the button as it is.
  if (card != kInstallStartCard && card != kCustomInstallCard) return;
  const bool app_style = ShowsApp();
  install_btn_->SetEnabled(enabled);
  if (enabled) {
    SetButtonImages(install_btn_, app_style ? L"img/main_app_btn_normal.png" : L"img/main_btn_normal.png",
                    app_style ? L"img/main_app_btn_hover.png" : L"img/main_btn_hover.png");
    install_btn_->SetTextColor(0xFFFFFFFF);
  } else {
    const std::wstring image = app_style ? L"img/main_app_btn_disable.png" : L"img/main_btn_disable.png";
    // The disabled picture also serves as hover and pressed image, so pointing at the button does
    // not change its look.
    SetButtonImages(install_btn_, image, image);
    install_btn_->SetTextColor(0xFFA9A9A9);
  }
  // The app button's image carries an icon on its left.
  if (app_style) install_btn_->SetTextPadding(RECT{25, 0, 0, 0});
}

// Handles start to custom and back, either of them to installing, and installing to completion.
// Other pairs change no control but still become the current card. The caller must pass the card
// really on show as `from`, since it is not checked here.
void InstallWindow::SwitchCard(const std::string& from, const std::string& to, bool legacy) {
  if (from == to) return;
  if (from == kInstallStartCard && to == kCustomInstallCard) {
    int shrink = 0;
    if (NeedsReinstall()) {
      browse_label_->SetVisible(false);
      browse_layout_->SetVisible(false);
      // A repair run keeps its location, so the rows go and the card is 580 - 52 = 528 high.
      shrink = kLocationRowsHeight;
    }
    ResizeClient(kWindowWidth, kCustomHeight - shrink);
    main_card_->SetBkImage(L"img/bkg_custom_install.png");
    SetButtonImages(expand_btn_, L"img/expand_up_btn_normal.png", L"img/expand_up_btn_hover.png");
    custom_install_card_->SetVisible(true);
    if ((GlobalConfig::Instance().ctrl_flags & kCtrlRelateEngine) != 0) {
      options_panel_->SetVisible(false);
      // Replaces the height set above: 564, or 564 - 52 = 512 in a repair run.
      ResizeClient(kWindowWidth, kCustomHeightWithoutOptions - shrink);
    }
    install_report::ReportCustomInstallCardExposure(true);
  } else if (from == kCustomInstallCard && to == kInstallStartCard) {
    ResizeClient(kWindowWidth, kStartHeight);
    main_card_->SetBkImage(L"img/bkg_main.png");
    SetButtonImages(expand_btn_, L"img/expand_down_btn_normal.png", L"img/expand_down_btn_hover.png");
    install_start_card_->SetVisible(true);
    custom_install_card_->SetVisible(false);
    install_report::ReportCustomInstallCardExposure(false);
  } else if ((from == kInstallStartCard || from == kCustomInstallCard) && to == kInstallingCard) {
    // Only the custom card changed the height and background, so only leaving it has to restore
    // them.
    if (from == kCustomInstallCard) {
      ResizeClient(kWindowWidth, kStartHeight);
      main_card_->SetBkImage(L"img/bkg_main.png");
      custom_install_card_->SetVisible(false);
    }
    main_display_card_->SetVisible(false);
    install_start_card_->SetVisible(false);
    installing_display_card_->SetVisible(true);
    installing_card_->SetVisible(true);
    // Set before the timer starts, so the first picture stands for one full interval of 5000 ms.
    ShowFirstCarouselImage();
    m_pm.SetTimer(installing_card_, kCarouselTimerId, kCarouselIntervalMs);
    // Opening the custom card did not end the start card's exposure, so it ends here from either
    // card; the custom card's ends only if it was open.
    install_report::ReportInstallStartCardExposure(false, legacy);
    if (from == kCustomInstallCard) install_report::ReportCustomInstallCardExposure(false);
    install_report::ReportInstallingCardExposure(true);
  } else if (from == kInstallingCard && to == kInstallCompleteCard) {
    m_pm.KillTimer(installing_card_, kCarouselTimerId);
    install_report::ReportInstallingCardExposure(false);
    // Finish reads the current card, so it has to be set here; the call at the end of the method
    // would come too late.
    SetCurrentCard(kInstallCompleteCard, true);
    install_report::ReportInstallCompleteCardExposure(true, true);
    ApplyDesktopLinkAfterInstall();
    // A missing pullup_type counts as 1, so the store is launched unless the value is 0.
    if (GlobalConfig::Instance().install_config.Get().pullup_type.value_or(1) != 0) LaunchStoreAfterInstall();
    Finish();
  }
  // The `legacy` argument reaches only the start card's closing report; the card itself is stored
  // with false here.
  SetCurrentCard(to, false);
}
