// InstallWindow: the carousel of the installing card, the details of the app being installed,
// and what the window does once the engine has finished.
#include <windows.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <vector>

#include "common/data/app_detail_fetcher.h"
#include "common/file_helper.h"
#include "common/http_helpers.h"
#include "common/logger.h"
#include "common/once_mark.h"
#include "common/process_helper.h"
#include "common/settings_switch.h"
#include "common/text_util.h"
#include "global_config.h"
#include "tool/auto_continue_install.h"
#include "tool/check_environment.h"
#include "tool/ctrl_flags.h"
#include "tool/installer_state.h"
#include "tool/launch_market.h"
#include "wrapper/desktop_link.h"
#include "wrapper/display_name.h"
#include "wrapper/install_resources.h"
#include "wrapper/install_window.h"

namespace {

constexpr char kSdkInstallIdPrefix[] = "com.doruvave.install.";
// How long the app's detail and icon may keep the window from showing.
constexpr DWORD kAppDetailBudgetMs = 5000;
constexpr wchar_t kDotOn[] = L"img/carousel_enable_btn.png";
constexpr wchar_t kDotOff[] = L"img/carousel_disable_btn.png";

std::wstring SkinCarouselImage(std::uint64_t position) { return fmt::format(L"img/carousel_{}.png", position); }

bool AllLoaded(const std::vector<CarouselImage>& images) {
  return std::all_of(images.begin(), images.end(), [](const CarouselImage& image) { return image.loaded; });
}

}  // namespace

void InstallWindow::LoadCarouselImages(std::stop_token stop) {
  GlobalConfig& config = GlobalConfig::Instance();
  const auto folder = CarouselFolder();
  if (!folder) {
    LOG("app_id is no package name, carousel images not loaded");
    return;
  }
  if (FileExists(*folder)) DeleteDirectoryTree(*folder);
  if (!EnsureDirectory(*folder)) {
    LOG("create carousel folder failed. {}", GetLastError());
    return;
  }
  std::vector<std::string> urls;
  for (const CarouselImage& image : config.carousel_images.Get()) urls.push_back(image.url);
  for (std::size_t n = 0; n < urls.size() && !stop.stop_requested(); ++n) {
    const std::wstring path = JoinPath(*folder, fmt::format(L"carousel_{}.png", n));
    config.carousel_images.Update([&](std::vector<CarouselImage>& images) {
      if (n < images.size()) images[n].local_path = path;
    });
    DeleteFileW(path.c_str());
    const bool loaded = DownloadImage(urls[n], path, true, HttpBounds{stop});
    // Under the list's lock, after the path: a reader that sees the flag sees the path.
    config.carousel_images.Update([&](std::vector<CarouselImage>& images) {
      if (n < images.size()) images[n].loaded = loaded;
    });
  }
}

void InstallWindow::ShowFirstCarouselImage() {
  std::wstring image = SkinCarouselImage(0);
  const std::vector<CarouselImage> images = GlobalConfig::Instance().carousel_images.Get();
  if (!images.empty() && AllLoaded(images)) image = images.front().local_path;
  display_card_->SetBkImage(image);
}

void InstallWindow::ShowCarouselImage(std::uint64_t index) {
  carousel_dots_[carousel_index_ % carousel_dots_.size()]->SetBkImage(kDotOff);
  const std::uint64_t position = index % carousel_dots_.size();
  carousel_dots_[position]->SetBkImage(kDotOn);
  std::wstring image = SkinCarouselImage(position);
  const std::vector<CarouselImage> images = GlobalConfig::Instance().carousel_images.Get();
  if (position < images.size() && AllLoaded(images)) image = images[position].local_path;
  display_card_->SetBkImage(image);
  carousel_index_ = position;
}

void InstallWindow::FetchAppDetail() {
  LOG("FetchAppDetail start.");
  GlobalConfig& config = GlobalConfig::Instance();
  const std::string app_id = config.install_config.Get().app_id.value_or("");
  if (app_id.empty() || app_id.starts_with(kSdkInstallIdPrefix)) {
    LOG("FetchAppDetail return.");
    return;
  }
  // The lookup and the icon hold the window back: together they get kAppDetailBudgetMs, past
  // which the configured name and the skin's picture show.
  const ULONGLONG deadline = GetTickCount64() + kAppDetailBudgetMs;
  const auto detail = AppDetailFetcher::Fetch(app_id, kAppDetailBudgetMs);
  if (!detail) {
    LOG("GetAppDetail failed.");
    return;
  }
  config.install_config.Update([&](InstallConfig& install) {
    install.display_name = detail->app_name;
    install.app_type = detail->game_type;
  });
  display_name_ = DisplayName();
  LOG("FetchAppDetail display_name:{}", detail->app_name);

  // The app id names the icon's file only when it is a package name.
  const auto icon = AppIconFile();
  const ULONGLONG now = GetTickCount64();
  const HttpBounds icon_bounds{{}, now < deadline ? static_cast<long>(deadline - now) : 0};
  if (!icon || icon_bounds.timeout_ms == 0 || !DownloadImage(detail->downloader_icon, *icon, false, icon_bounds)) {
    LOG("FetchAppDetail get icon failed.");
    app_icon_path_.clear();
    return;
  }
  app_icon_path_ = *icon;
}

void InstallWindow::InstallComplete() {
  GlobalConfig& config = GlobalConfig::Instance();
  if (config.install_ui == 1) {
    SendInstallerState("end_install", config.sdk_product, std::nullopt);
    OnceMark(L"pckio.sdk.mark").Set();
  }
  ApplyDesktopLinkAfterInstall();

  const CtrlFlags flags = GetCtrlFlags();
  if (!ShouldPullupApp() || !flags.is_show_progress) {
    CompleteAndClose();
    return;
  }
  const InstallConfig install = config.install_config.Get();
  if (NeedsEnvCheckVersion() && flags.is_request_envtest) {
    LOG("check env require");
    if (config.resume_count < 3) {
      LOG("is ok to auto continue install");
      const bool store_installed = IsStoreInstalled();
      if ((store_installed && GetAppStoreAutoStartSwitch() != 1) ||
          (!store_installed && install.auto_start_market && *install.auto_start_market == 0)) {
        LOG("set corvane installer auto start");
        RegisterAutoContinueInstall();
      }
      ContinueInstallTask task;
      task.count = config.resume_count + 1;
      task.installer_param = install.ToJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      SaveContinueInstallTaskInfo(task);
    }
    // Replacing the handle stops and joins a watcher started before.
    env_check_watcher_ = EnvironmentCheckWatcher::Start(*this);
    const std::string report_info = UrlEncode(flags.ToJson().dump());
    // The app id is encoded like every other value, so it cannot add parameters of its own.
    const std::string protocol =
        fmt::format("corvane://client/openDeviceCheck?isSdk={}&source={}&pkgname={}&silent={}&report_info={}", "false",
                    "installer", UrlEncode(install.app_id.value_or("")), 1, report_info);
    LaunchMarketEx(protocol, true);
    return;
  }
  LOG("not do env check. {} {}", NeedsEnvCheckVersion(), flags.is_request_envtest ? 1 : 0);
  install_app_protocol_pending_ = true;
  LaunchMarketInstallApp(flags.is_request_envtest);
  // Replacing the handle stops and joins a watch started before; the window joins this one.
  store_exit_watch_ = std::jthread(&InstallWindow::WaitStoreExit, GetHWND());
}

void InstallWindow::CompleteAndClose() {
  if (GlobalConfig::Instance().install_config.Get().pullup_type.value_or(1) != 0) LaunchStoreAfterInstall();
  Finish();
}
