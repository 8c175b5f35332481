// Shared helpers of the install window's tests: a PNG picture, and a fixture that runs the real
// InstallWindow in this process through the kit's test driver, with the HTTPS test back end
// (recall and app-detail services), a described drive table and an engine the test steers.
// Finish runs once per process: every test runs in a process of its own (as ctest runs them).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "backend/app_detail_service.h"
#include "backend/recall_service.h"
#include "backend/test_backend.h"
#include "dui/headless_driver.h"
#include "fixtures/scratch_root.h"
#include "impl/install_impl.h"
#include "picture.h"
#include "wrapper/install_window.h"

namespace window_test {

// An engine that reports the install states when the test releases it (at once when made
// `released`), then completes; a stop ends it cancelled.
class SteeredEngine final : public InstallImpl {
 public:
  SteeredEngine(std::weak_ptr<IInstallNotify> notify, bool released);

  int Main() override;
  void Stop() override;
  void Pause() override {}
  void Resume() override {}
  void Release();
  bool Started() const { return started_; }

 private:
  std::atomic<bool> started_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_;
  bool stopped_ = false;
};

class WindowTest : public fixtures::RootTest {
 protected:
  static constexpr wchar_t kWindowClass[] = L"corvane_install";
  static constexpr wchar_t kBoxClass[] = L"corvane_install_messagebox";

  void SetUp() override;
  void TearDown() override;

  // Serves a PNG at `path` and gives its address.
  std::string ServePicture(const std::string& path, unsigned rgb);

  // Builds the window (and its engine, when `engine` is set: released at once or on Release),
  // then runs Exec with `script` answering once the window shows. Returns when Exec does.
  void Run(const std::function<void(HWND)>& script, bool with_engine = true, bool released = true);
  // Runs the window's posted messages until `condition` holds or 20 s passed.
  bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Answers the next message box with its close button, after noting its card title and text.
  void AnswerNextBox();
  // Ends a window on the start, custom or installing card: close, then confirm the quit box.
  void Quit(HWND window);
  std::wstring Text(HWND window, std::wstring_view control);
  std::wstring Image(HWND window, std::wstring_view control);

  DuiLib::HeadlessDriver driver_;
  std::unique_ptr<backend::TestBackend> backend_;
  std::unique_ptr<backend::RecallService> recall_;
  std::unique_ptr<backend::AppDetailService> app_detail_;
  std::shared_ptr<InstallWindow> window_;
  SteeredEngine* engine_ = nullptr;
  // What the last message box showed.
  std::wstring box_title_;
  std::wstring box_content_;
  int boxes_ = 0;
};

}  // namespace window_test
