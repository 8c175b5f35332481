/*
 * Runs an install window against a local back end and an engine whose progress the test controls.
 * SetUp starts the back end first, since its port goes into the machine settings, then fills the
 * global configuration and starts COM and IPC. Run builds the window, hands it the engine and
 * blocks in Exec while the queued script acts on the window. The engine's Main waits on a
 * condition variable until Release or Stop sets a flag under the shared mutex.
 */
#include "window_fixture.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <objbase.h>

#include "common/http/curl_global.h"
#include "common/ipc/ipc_manager.h"
#include "common/base/logger.h"
#include "common/config/multi_inst.h"
#include "common/http/request_monitor.h"
#include "global_config.h"
#include "skin_window.h"
#include "win32/system_root.h"

namespace window_test {

SteeredEngine::SteeredEngine(std::weak_ptr<IInstallNotify> notify, bool released)
    : InstallImpl(std::move(notify)), released_(released) {}

int SteeredEngine::Main() {
  started_ = true;
  NotifyStart();
  std::unique_lock lock(mutex_);
  // The predicate reads both flags, so a Release or Stop that came before this wait still counts.
  // When both are set, the stop wins.
  changed_.wait(lock, [this] { return released_ || stopped_; });
  const bool stopped = stopped_;
  // Unlocked before notifying, so a Stop or Release called meanwhile does not block on the mutex
  // during the callbacks.
  lock.unlock();
  if (stopped) {
    NotifyCancel();
    return 0;
  }
  NotifyInstallStart();
  NotifyInstalling(0, 1);
  NotifyInstallEnd();
  NotifyComplete();
  return 0;
}

void SteeredEngine::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

void SteeredEngine::Release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

void WindowTest::SetUp() {
  ASSERT_TRUE(dui_test::LoadSkin());
  InitCurlGlobal();
  MultiInst::GetInstance().Init(L"Corvane");
  Logger::Instance().Start("corvane_install", std::ios::app);
  RequestMonitor::SetEventSink([](const std::string&, const RequestMonitor::Params&) {});
  backend_ = std::make_unique<backend::TestBackend>(backend::Scenario{});
  recall_ = std::make_unique<backend::RecallService>(*backend_);
  app_detail_ = std::make_unique<backend::AppDetailService>(*backend_);
  const std::string host = "127.0.0.1:" + std::to_string(backend_->Port());
  platform::SystemRoot::Get().PatchMachine({{"settings",
                                             {{"backend_host", host},
                                              {"backend_test_host", host},
                                              {"recall_base_url", backend_->Url("")},
                                              {"recall_test_base_url", backend_->Url("")},
                                              {"app_detail_base_url", backend_->Url("")}}}});
  GlobalConfig& config = GlobalConfig::Instance();
  config.install_dir.Set(L"C:\\Program Files\\Halvex\\Corvane");
  config.data_dir = L"C:\\CorvaneData";
  config.component_dir = L"C:\\CorvaneData\\Component";
  config.install_config.Update([](InstallConfig& install) { install.pullup_type = 0; });
  // The window runs on a single-threaded apartment, as start-up makes the main thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ipc::Init(ipc::kClientInstaller);
}

void WindowTest::TearDown() {
  // The fixture drops its window before IPC, COM and the back end, which were all up while it ran.
  window_.reset();
  ipc::Shutdown();
  CoUninitialize();
  backend_.reset();
  RequestMonitor::SetEventSink(nullptr);
}

std::string WindowTest::ServePicture(const std::string& path, unsigned rgb) {
  // Just the last part of `path` names the file on disk: "/a/x.png" and "/b/x.png" share
  // pictures/x.png, so give each picture its own file name.
  const std::filesystem::path file = root_.Path() / "pictures" / std::filesystem::path(path).filename();
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << PngBytes(64, 48, rgb);
  backend_->SetDiskFile({path, file, std::nullopt});
  return backend_->Url(path);
}

void WindowTest::Run(const std::function<void(HWND)>& script, bool with_engine, bool released) {
  window_ = std::make_shared<InstallWindow>();
  if (with_engine) {
    auto engine = std::make_unique<SteeredEngine>(window_, released);
    // A borrowed pointer: ownership moves to the window on the next line, so use it only while the
    // window keeps the engine.
    engine_ = engine.get();
    window_->SetEngine(std::move(engine));
  }
  driver_.AnswerModal(kWindowClass, script);
  window_->Exec();
}

bool WindowTest::PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    driver_.RunUntilIdle();
    // Tested before the deadline, so even a zero limit pumps and checks once.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void WindowTest::AnswerNextBox() {
  // The texts are read before the click, while the box still exists.
  driver_.AnswerModal(kBoxClass, [this](HWND box) {
    ++boxes_;
    box_title_ = Text(box, L"title_label");
    box_content_ = Text(box, L"content_label");
    EXPECT_TRUE(driver_.Click(box, L"close_btn"));
  });
}

void WindowTest::Quit(HWND window) {
  // Registered ahead of the click, because the close button opens the modal box that this answers.
  driver_.AnswerModal(kBoxClass, [this](HWND box) { EXPECT_TRUE(driver_.Click(box, L"confirm_btn")); });
  EXPECT_TRUE(driver_.Click(window, L"close_btn"));
}

std::wstring WindowTest::Text(HWND window, std::wstring_view control) {
  const auto state = driver_.Query(window, control);
  // The marker tells an absent control from one whose text is empty.
  return state ? state->text : L"<missing>";
}

std::wstring WindowTest::Image(HWND window, std::wstring_view control) {
  const auto state = driver_.Query(window, control);
  return state ? state->bk_image : L"<missing>";
}

}  // namespace window_test
