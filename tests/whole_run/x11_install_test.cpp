// The real install window on an X display (an Xvfb server the test starts): the installer
// process (the window host: real start-up, window and engine against the test back end, with
// recorded component set-up steps) shows its start card with the app the store will install,
// takes the authorize and install clicks as X events, installs with the carousel on show, hands
// the app over to the store client and ends with exit code 0 once the store client has exited.
// Screenshots of the start, installing and completed cards go to the test's output folder.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "backend/app_detail_service.h"
#include "backend/recall_service.h"
#include "collector/collector.h"
#include "collector/test_keys.h"
#include "common/config/multi_inst.h"
#include "dui/dui.h"
#include "dui/headless_driver.h"
#include "engine_fixture.h"
#include "fixtures/analytics_target.h"
#include "fixtures/child_process.h"
#include "fixtures/install_config_block.h"
#include "picture.h"
#include "skin_window.h"
#include "store_peer_files.h"
#include "win32/system_root.h"
// Xlib's macros (None, Bool, Status...) would break the headers above: it comes after them.
#include "x11_display.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using dui_test::GrabPixels;
using dui_test::Xvfb;

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

Window FindByClass(Display* display, const std::string& name) {
  return dui_test::FindByClass(display, DefaultRootWindow(display), name, /*viewable_only=*/true);
}

bool WritePng(std::vector<std::uint32_t> pixels, int width, int height, const fs::path& file) {
  if (pixels.size() != static_cast<std::size_t>(width) * height) return false;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                                 CAIRO_FORMAT_ARGB32, width, height, width * 4);
  const bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

void Click(Display* display, Window window, POINT at) {
  for (const int type : {ButtonPress, ButtonRelease}) dui_test::SendButton(display, window, type, at.x, at.y);
}

// Centres of the layout's controls, as the kit lays out the start card of a run that installs
// an app (measured headless in this process from the same skin).
std::map<std::wstring, POINT> ControlCentres(const std::vector<std::wstring>& names) {
  std::map<std::wstring, POINT> centres;
  DuiLib::HeadlessDriver driver;
  dui_test::SkinWindow window(L"corvane_install", L"corvan_install_ui.xml");
  const HWND hwnd = window.CreateWindowed(nullptr, 664, 480);
  if (!hwnd) return centres;
  dui_test::HideTags(window);
  // The start card of a run that installs an app shows the app's logo card.
  window.FindControl(L"main_logo_card")->SetVisible(false);
  window.FindControl(L"app_logo_card")->SetVisible(true);
  driver.RunUntilIdle();
  for (const auto& name : names) {
    const auto state = driver.Query(hwnd, name);
    if (state) centres[name] = {(state->pos.left + state->pos.right) / 2, (state->pos.top + state->pos.bottom) / 2};
  }
  return centres;
}

class X11InstallTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    fixtures::PointAnalyticsAt(collector_.Port());
    recall_ = std::make_unique<backend::RecallService>(Backend());
    app_detail_ = std::make_unique<backend::AppDetailService>(Backend());
    platform::SystemRoot::Get().PatchMachine({{"settings",
                                               {{"recall_base_url", Backend().Url("")},
                                                {"recall_test_base_url", Backend().Url("")},
                                                {"app_detail_base_url", Backend().Url("")}}}});
    Backend().SetPost({backend::Scenario::kDownloaderPolicyPath,
                       {{"msg", "SUCCESS"},
                        {"data", {{"need_update", 0}, {"policy_id", 0}, {"supply_id", false}, {"download_url", ""}}}},
                       200,
                       std::nullopt});
    output_ = fixtures::BuildDir() / "test-output" / "window_x11";
    fs::create_directories(output_);
  }
  void TearDown() override {
    store_peer::StopAll();
    EngineTest::TearDown();
  }

  std::string ServePicture(const std::string& path, unsigned rgb) {
    const fs::path file = root_.Path() / "pictures" / fs::path(path).filename();
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << window_test::PngBytes(664, 355, rgb);
    Backend().SetDiskFile({path, file, std::nullopt});
    return Backend().Url(path);
  }

  collector::Collector collector_{collector::TestKeys().private_pem, {}};
  std::unique_ptr<backend::RecallService> recall_;
  std::unique_ptr<backend::AppDetailService> app_detail_;
  fs::path output_;
};

TEST_F(X11InstallTest, TheRealWindowInstallsWhenItsButtonIsClicked) {
  Xvfb server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ASSERT_TRUE(dui_test::LoadSkin());
  const auto centres = ControlCentres({L"authorize_option", L"install_btn"});
  ASSERT_EQ(centres.size(), 2u);

  // A slow archive keeps the installing card up for a while.
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 512 * 1024)}));
  backend::Fault slow;
  slow.rate_limit = 128 * 1024;
  Backend().SetFault("/components/CorvaneStore.7z", slow);
  app_detail_->SetApp("com.example.game", {{"pkg_name", "com.example.game"},
                                            {"app_name", "星际远征"},
                                            {"icon", ""},
                                            {"downloader_icon", ServePicture("/icons/game.png", 0xe0a030)},
                                            {"game_type", 2}});
  const json config = {{"channel_id", kChannel},
                       {"install_mode", 0},
                       {"app_id", "com.example.game"},
                       {"ctrl_code", 4},
                       {"pullup_type", 0},
                       {"carousel_image_url",
                        {ServePicture("/carousel/0.png", 0x2060c0), ServePicture("/carousel/1.png", 0x20a060)}}};
  // The store client the app goes to: started by the hand-over, it ends on its own.
  store_peer::WriteScript({{"lifetime_ms", 2000}});
  store_peer::Install(*platform::HostPath(MultiInst::GetInstance().GetComponentVersionDir(ComponentType::kStore, true)));

  const fs::path installer = root_.Path() / "programs" / "CorvaneInstaller.exe";
  fs::create_directories(installer.parent_path());
  fixtures::StampInstaller(WINDOW_HOST, installer, {config.dump()});
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("DUI_BACKEND", "x11", 1);
  // The app named on the command line is looked up at the app-detail service.
  fixtures::ChildProcess host({installer.string(), "--from-source", R"({"app_id":"com.example.game"})"});
  unsetenv("DUI_BACKEND");
  unsetenv("DISPLAY");

  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  Window window = 0;
  ASSERT_TRUE(WaitFor([&] { return (window = FindByClass(display, "corvane_install")) != 0; }))
      << "no mapped install window";
  std::vector<std::uint32_t> start;
  // The start card, once the app's icon and name have been drawn.
  ASSERT_TRUE(WaitFor([&] {
    start = GrabPixels(display, window, 664, 480);
    return !start.empty();
  }));
  std::this_thread::sleep_for(500ms);  // lets the first paint land before the picture is taken
  start = GrabPixels(display, window, 664, 480);
  EXPECT_TRUE(WritePng(start, 664, 480, output_ / "start_card.png"));

  // The tick shows (and the install button lights up) once the click has landed.
  ASSERT_TRUE(WaitFor([&] {
    Click(display, window, centres.at(L"authorize_option"));
    return WaitFor([&] { return GrabPixels(display, window, 664, 480) != start; }, 5s);
  })) << "the authorize option took no click";
  std::vector<std::uint32_t> installing;
  // The install button takes the click once the authorize option has been ticked.
  ASSERT_TRUE(WaitFor([&] {
    Click(display, window, centres.at(L"install_btn"));
    return !Backend().Requests("/components/CorvaneStore.7z").empty();
  })) << "the install did not start";
  ASSERT_TRUE(WaitFor([&] {
    installing = GrabPixels(display, window, 664, 480);
    return installing != start;
  }));
  std::this_thread::sleep_for(500ms);
  installing = GrabPixels(display, window, 664, 480);
  EXPECT_TRUE(WritePng(installing, 664, 480, output_ / "installing_card.png"));

  // Installed: the app goes to the store client, the window waits for it to exit.
  ASSERT_TRUE(store_peer::WaitForLine([](const json& line) {
    return line.contains("command_line") &&
           line["command_line"].get<std::string>().find("installAndNoticeDownloader") != std::string::npos;
  }, 60s)) << "the app was not handed to the store client";
  std::vector<std::uint32_t> complete = GrabPixels(display, window, 664, 480);
  EXPECT_TRUE(WritePng(complete, 664, 480, output_ / "install_complete_card.png"));
  EXPECT_NE(complete, installing);

  EXPECT_EQ(host.Wait(90000), 0);
  EXPECT_EQ(FindByClass(display, "corvane_install"), 0u);
  XCloseDisplay(display);
  std::cout << "screenshots in " << output_ << std::endl;
}

}  // namespace
}  // namespace engine_test
