// The real install window on an X display (an Xvfb server the test starts): the installer
// process (the window host: real start-up, window and engine against the test back end, with
// recorded component set-up steps) shows its start card with the app the store will install,
// takes the authorize and install clicks as X events, installs with the carousel on show, hands
// the app over to the store client and ends with exit code 0 once the store client has exited.
// Screenshots of the start, installing and completed cards go to the test's output folder.
#include <gtest/gtest.h>

#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "common/multi_inst.h"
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
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// An Xvfb server on a display number it picks itself; stopped (by its pid) at the end.
class Xvfb final {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, STDERR_FILENO);
      dup2(devnull, STDOUT_FILENO);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    pollfd wait{fds[0], POLLIN, 0};
    std::string number;
    while (poll(&wait, 1, 10000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

Window FindByClass(Display* display, const std::string& name) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    if (XGetClassHint(display, children[i], &hint)) {
      XWindowAttributes attributes;
      if (hint.res_class && name == hint.res_class && XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable)
        found = children[i];
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
  }
  if (children) XFree(children);
  return found;
}

// The window's pixels as 0xAARRGGBB, row after row; empty when the window cannot be read.
std::vector<std::uint32_t> Grab(Display* display, Window window, int width, int height) {
  std::vector<std::uint32_t> pixels;
  XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) | 0xFF000000u);
  XDestroyImage(image);
  return pixels;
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
  for (const int type : {ButtonPress, ButtonRelease}) {
    XEvent event{};
    event.xbutton.type = type;
    event.xbutton.display = display;
    event.xbutton.window = window;
    event.xbutton.root = DefaultRootWindow(display);
    event.xbutton.button = Button1;
    event.xbutton.x = at.x;
    event.xbutton.y = at.y;
    event.xbutton.same_screen = True;
    XSendEvent(display, window, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    XFlush(display);
  }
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
    start = Grab(display, window, 664, 480);
    return !start.empty();
  }));
  std::this_thread::sleep_for(500ms);  // lets the first paint land before the picture is taken
  start = Grab(display, window, 664, 480);
  EXPECT_TRUE(WritePng(start, 664, 480, output_ / "start_card.png"));

  // The tick shows (and the install button lights up) once the click has landed.
  ASSERT_TRUE(WaitFor([&] {
    Click(display, window, centres.at(L"authorize_option"));
    return WaitFor([&] { return Grab(display, window, 664, 480) != start; }, 5s);
  })) << "the authorize option took no click";
  std::vector<std::uint32_t> installing;
  // The install button takes the click once the authorize option has been ticked.
  ASSERT_TRUE(WaitFor([&] {
    Click(display, window, centres.at(L"install_btn"));
    return !Backend().Requests("/components/CorvaneStore.7z").empty();
  })) << "the install did not start";
  ASSERT_TRUE(WaitFor([&] {
    installing = Grab(display, window, 664, 480);
    return installing != start;
  }));
  std::this_thread::sleep_for(500ms);
  installing = Grab(display, window, 664, 480);
  EXPECT_TRUE(WritePng(installing, 664, 480, output_ / "installing_card.png"));

  // Installed: the app goes to the store client, the window waits for it to exit.
  ASSERT_TRUE(store_peer::WaitForLine([](const json& line) {
    return line.contains("command_line") &&
           line["command_line"].get<std::string>().find("installAndNoticeDownloader") != std::string::npos;
  }, 60s)) << "the app was not handed to the store client";
  std::vector<std::uint32_t> complete = Grab(display, window, 664, 480);
  EXPECT_TRUE(WritePng(complete, 664, 480, output_ / "install_complete_card.png"));
  EXPECT_NE(complete, installing);

  EXPECT_EQ(host.Wait(90000), 0);
  EXPECT_EQ(FindByClass(display, "corvane_install"), 0u);
  XCloseDisplay(display);
  std::cout << "screenshots in " << output_ << std::endl;
}

}  // namespace
}  // namespace engine_test
