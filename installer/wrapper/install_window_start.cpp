// InstallWindow: the kit's notifications, the options and the install location of the custom
// card, and the start of the install.
#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <string>

#include "common/base/clock_ticks.h"
#include "common/events/install_report.h"
#include "common/base/logger.h"
#include "common/config/multi_inst.h"
#include "global_config.h"
#include "tool/installer_state.h"
#include "wrapper/feedback_tip_box.h"
#include "wrapper/install_location.h"
#include "wrapper/install_window.h"
#include "wrapper/tiny_message_box.h"

namespace {

// Routes each click to the handler for the control that sent it. The option handlers write the new
// choice to the shared GlobalConfig at once and report it, while the browse handler changes only
// the path box. StartInstall then reads the path box and the options again, stores them in
// GlobalConfig and starts the engine thread, so what the controls show at that moment is what
// counts. With no engine it posts the closing states to the window itself, and they take the same
// route as the engine's own messages.
constexpr UINT kBrowseFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_NEWDIALOGSTYLE;

const char* Setup(bool enabled) { return enabled ? "enable" : "disable"; }

void ReportClickWithSetup(std::string_view card, std::string_view element, bool enabled) {
  install_report::Params params{{"setup", Setup(enabled)}};
  install_report::ReportClick(card, element, params);
}

void ReportPlainClick(std::string_view card, std::string_view element) {
  install_report::Params params;
  install_report::ReportClick(card, element, params);
}

// The picker's folder, or nothing when the user cancelled or the list names no path.
std::optional<std::wstring> PickFolder(HWND owner) {
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.pidlRoot = nullptr;
  info.lpszTitle = L"";
  info.ulFlags = kBrowseFlags;
  // The new dialog style needs COM initialised on this thread as a single-threaded apartment. The
  // call blocks until the user chooses or cancels, and cancelling gives null.
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  if (!list) return std::nullopt;
  wchar_t path[MAX_PATH] = {};
  const BOOL got = SHGetPathFromIDListW(list, path);
  // The list belongs to the caller, so it is freed before the result is tested and both outcomes
  // release it.
  CoTaskMemFree(list);
  if (!got) return std::nullopt;
  return std::wstring(path);
}

}  // namespace

// Compares the sender with the stored control pointers, so a control without a branch here falls
// through to the carousel dots and is then ignored. Timer messages end in the first block,
// whichever timer sent them.
void InstallWindow::OnControlNotify(DuiLib::TNotifyUI& msg) {
  if (msg.sType == L"timer") {
    if (msg.wParam == kCarouselTimerId) ShowCarouselImage(carousel_index_ + 1);
    return;
  }
  // A null sender has to stop here, because it would compare equal to any control pointer that is
  // itself null.
  if (msg.sType != L"click" || !msg.pSender) return;
  DuiLib::CControlUI* sender = msg.pSender;
  if (sender == close_btn_) {
    Close(1);
  } else if (sender == mini_btn_) {
    ReportPlainClick(CurrentCardName(), "mini_btn");
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
  } else if (sender == install_btn_) {
    // Disabled before the install starts, so that a second click cannot enter StartInstall again.
    install_btn_->SetEnabled(false);
    StartInstall();
  } else if (sender == agreement_label_) {
    OpenUserAgreement();
  } else if (sender == policy_label_) {
    OpenPrivacyPolicy();
  } else if (sender == expand_btn_ || sender == expand_label_) {
    ReportPlainClick(kInstallStartCard, "expand_btn");
    const std::string current = CurrentCardName();
    // The button toggles: from kInstallStartCard it opens kCustomInstallCard, and from any other
    // card it leads to kInstallStartCard.
    SwitchCard(current, current == kInstallStartCard ? kCustomInstallCard : kInstallStartCard, false);
  } else if (sender == browse_btn_) {
    OnClickButtonBrowse();
  } else if (sender == authorize_option_) {
    OnAuthorizeOptionClick();
  } else if (sender == start_menu_option_) {
    OnStartMenuOptionClick();
  } else if (sender == desktop_link_option_) {
    OnDesktopLinkOptionClick();
  } else if (sender == auto_start_option_) {
    OnAutoStartOptionClick();
  } else if (sender == feedback_icon_ || sender == feedback_label_) {
    FeedbackTipBox::ShowModal(GetHWND(), CurrentCardName(), SupportGroup());
    // Runs after ShowModal returns, so the click is reported once the tip box has closed.
    ReportPlainClick(kInstallingCard, sender == feedback_icon_ ? "feedback_icon" : "feedback_label");
  } else {
    // The position of the clicked dot in the list is also the number of the image to show.
    for (std::uint64_t index = 0; index < carousel_dots_.size(); ++index) {
      if (sender == carousel_dots_[index]) {
        ShowCarouselImage(index);
        break;
      }
    }
  }
}

// The kit delivers the click before the option flips, so the new state is the opposite of now.
void InstallWindow::OnStartMenuOptionClick() {
  const bool selected = !start_menu_option_->IsSelected();
  GlobalConfig::Instance().install_config.Update(
      [selected](InstallConfig& config) { config.create_start_menu_link = selected ? 1 : 0; });
  ReportClickWithSetup(kCustomInstallCard, "start_menu_option", selected);
}

void InstallWindow::OnDesktopLinkOptionClick() {
  const bool selected = !desktop_link_option_->IsSelected();
  GlobalConfig& config = GlobalConfig::Instance();
  config.install_config.Update([selected](InstallConfig& install) { install.create_desktop_link = selected ? 1 : 0; });
  // Set on either change, whether the option goes on or off.
  config.desktop_link_created = true;
  ReportClickWithSetup(kCustomInstallCard, "desktop_link_option", selected);
}

void InstallWindow::OnAutoStartOptionClick() {
  const bool selected = !auto_start_option_->IsSelected();
  GlobalConfig::Instance().install_config.Update(
      [selected](InstallConfig& config) { config.auto_start_market = selected ? 1 : 0; });
  ReportClickWithSetup(kCustomInstallCard, "auto_start_option", selected);
}

// Leaves the path box untouched when the user cancels, when the folder is unusable and when the
// location is refused. Only the last of these shows a message.
void InstallWindow::OnClickButtonBrowse() {
  ReportPlainClick(kCustomInstallCard, "browse_btn");
  const auto folder = PickFolder(GetHWND());
  if (!folder || !IsUsableFolder(*folder)) return;
  const GlobalConfig& config = GlobalConfig::Instance();
  const InstallLocation location = CheckInstallLocation(*folder, config.install_drive, config.ssd_drives);
  if (location.verdict == LocationVerdict::kRefused) {
    TinyMessageBox::ShowModal(GetHWND(), "removeable_tip_card", CurrentCardName(), L"安装建议",
                              RemovableTipText(location.letter), SupportGroup(), L"确定", L"");
    return;
  }
  // The box takes location.install_path, the path from the check, and not the raw folder the user
  // picked. It is filled before the SSD tip, so the tip only advises and does not undo the choice.
  install_path_edit_->SetText(location.install_path);
  if (location.verdict == LocationVerdict::kTakenWithSsdTip) {
    TinyMessageBox::ShowModal(GetHWND(), "install_ssd_tip_card", CurrentCardName(), L"安装建议",
                              SsdTipText(location.letter, config.install_drive), SupportGroup(), L"确定", L"");
  }
}

// Runs on the UI thread after the install button is disabled. The order matters: card first, then
// the choices into GlobalConfig, then the engine thread, then the reports.
void InstallWindow::StartInstall() {
  SwitchCard(CurrentCardName(), kInstallingCard, auto_install_);
  GlobalConfig& config = GlobalConfig::Instance();
  if (!Engine()) {
    if (IsStoreInstalled() && MultiInst::GetClientType() == 1) {
      TinyMessageBox::ShowModal(GetHWND(), "lite_version_refuse_card", CurrentCardName(), L"环境检测不支持",
                                L"当前设备无法运行软件，期待您再次回来", SupportGroup(), L"", L"");
      Finish();
      return;
    }
    // Nothing to install: the window walks through the engine's last two states itself.
    InstallCtrlMessage installing;
    installing.code = kStateInstalling;
    // Both calls only queue a message, so nothing is handled until this method has returned to the
    // message loop. Posted messages keep their order, so the installing text and progress come
    // before InstallComplete.
    NotifyInstallCtrl(installing);
    InstallCtrlMessage complete;
    complete.code = kStateComplete;
    NotifyInstallCtrl(complete);
    return;
  }

  config.install_dir.Set(install_path_edit_->GetText());
  // No option click is in progress here, so the state is read as it stands and not inverted as in
  // the click handlers. Reading all three also covers options the user never touched, for which no
  // handler has run.
  const bool desktop_link = desktop_link_option_->IsSelected();
  const bool start_menu_link = start_menu_option_->IsSelected();
  const bool auto_start = auto_start_option_->IsSelected();
  config.install_config.Update([&](InstallConfig& install) {
    install.create_desktop_link = desktop_link ? 1 : 0;
    install.create_start_menu_link = start_menu_link ? 1 : 0;
    install.auto_start_market = auto_start ? 1 : 0;
  });
  if (config.install_ui == 1) {
    SendInstallerState("start_install", config.sdk_product,
                       static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(GetHWND())));
  }
  // The choices are stored by now, so the new thread finds them in GlobalConfig from its first
  // step. When no thread starts, the click and stage reports below are skipped.
  if (!StartEngineOrEnd()) return;
  install_report::Params params{{"setup_create_start_menu_link", Setup(start_menu_link)},
                                {"setup_create_desktop_link", Setup(desktop_link)},
                                {"setup_auto_start_market", Setup(auto_start)}};
  install_report::ReportClick(kInstallStartCard, "install_btn", params);
  install_report::ReportStage(4, false, 0,
                              clock_ticks::MillisecondsSince(static_cast<std::int64_t>(install_start_time_)));
}
