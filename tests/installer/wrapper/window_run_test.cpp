// The install window in this process, driven through the window kit's test driver over whole
// runs: the real Install and Reinstall engines against the test back end (or an engine held
// until it is stopped, for the cards' states), the store peer for the environment check and the
// store's app states. Each card's look is compared with the kit's reference renders. Every test
// runs in a process of its own (the finishing guard is process-wide).
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "backend/recall_service.h"
#include "common/ipc/ipc_manager.h"
#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"
#include "dui/headless_driver.h"
#include "engine_fixture.h"
#include "fixtures/child_process.h"
#include "global_config.h"
#include "impl/normal_mode.h"
#include "impl/reinstall.h"
#include "skin_window.h"
#include "store_peer_files.h"
#include "win32/system_root.h"
#include "wrapper/install_window.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using DuiLib::HeadlessDriver;
using nlohmann::json;

constexpr wchar_t kWindowClass[] = L"corvane_install";
constexpr wchar_t kBoxClass[] = L"corvane_install_messagebox";

// An engine whose run waits until it is stopped, then ends cancelled: the test tells the window
// the states it wants to see.
class HeldEngine final : public InstallImpl {
 public:
  using InstallImpl::InstallImpl;
  int Main() override {
    NotifyStart();
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [this] { return stop_; });
    lock.unlock();
    // As the engine's download does when it is stopped.
    GlobalConfig::Instance().install_error_code = kInstallCancelled;
    NotifyCancel();
    return kInstallCancelled;
  }
  void Stop() override {
    std::lock_guard lock(mutex_);
    stop_ = true;
    stopped_.notify_all();
  }
  void Pause() override {}
  void Resume() override {}

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
};

class WindowRunTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(dui_test::LoadSkin());
    // The support-group lookup that every window starts goes to the test back end too.
    recall_ = std::make_unique<backend::RecallService>(Backend());
    recall_->SetGroup(123456, "https://join.zimo.example/group?k=test");
    const std::string base = Backend().Url("");
    platform::SystemRoot::Get().PatchMachine({{"settings", {{"recall_base_url", base}, {"recall_test_base_url", base}}}});
    Configure(0, "");
    GlobalConfig& config = GlobalConfig::Instance();
    config.ctrl_flags = 0;
    config.install_ui = 0;
    config.install_dir.Set(L"C:\\Program Files\\Halvex\\Corvane");
    config.install_config.Update([](InstallConfig& install) {
      install.install_mode = 0;
      install.pullup_type = 0;
      install.app_id = "";
    });
    store_peer::WriteScript({{"lifetime_ms", 20000}});
  }
  void TearDown() override {
    store_peer::StopAll();
    if (ipc_started_) ipc::Shutdown();
    EngineTest::TearDown();
  }

  void StartIpc() {
    ipc::Init(ipc::kClientInstaller);
    ipc_started_ = true;
  }

  // Builds the window with the engine `make` gives it (none for null), runs it with `script`
  // answering its modal loop, and returns the run's exit code.
  template <typename Engine = TestInstall>
  int Run(const std::function<void(HWND)>& script, bool with_engine = true) {
    window_ = std::make_shared<InstallWindow>();
    if (with_engine) {
      auto engine = std::make_unique<Engine>(std::weak_ptr<IInstallNotify>(window_));
      if constexpr (std::is_same_v<Engine, TestInstall>) test_engine_ = engine.get();
      window_->SetEngine(std::move(engine));
    }
    driver_.AnswerModal(kWindowClass, script);
    window_->Exec();
    return GlobalConfig::Instance().install_error_code.load();
  }

  // Runs the kit until `done` holds for the window's control `name` (20 s at most).
  bool WaitFor(HWND hwnd, std::wstring_view name, const std::function<bool(const DuiLib::ControlState&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      driver_.RunUntilIdle();
      const auto state = driver_.Query(hwnd, name);
      if (state && done(*state)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  ::testing::AssertionResult LooksLike(HWND hwnd, const std::string& reference) {
    driver_.RunUntilIdle();
    const fs::path file = root_.Path() / (reference + ".png");
    if (!driver_.RenderToPng(hwnd, file)) return ::testing::AssertionFailure() << "no render of " << reference;
    return dui_test::MatchesReference(file, reference);
  }

  void AcceptTerms(HWND hwnd) {
    EXPECT_FALSE(driver_.Query(hwnd, L"install_btn")->enabled);
    EXPECT_TRUE(driver_.Click(hwnd, L"authorize_option"));
    EXPECT_TRUE(driver_.Query(hwnd, L"install_btn")->enabled);
  }

  // Places the store peer where the hand-over starts it (the product's own folder, which the
  // installer's sender check accepts).
  static void PlaceStoreClient() {
    store_peer::Install(*platform::HostPath(MultiInst::GetInstance().GetComponentVersionDir(ComponentType::kStore, true)));
  }

  HeadlessDriver driver_;
  std::unique_ptr<backend::RecallService> recall_;
  std::shared_ptr<InstallWindow> window_;
  TestInstall* test_engine_ = nullptr;
  bool ipc_started_ = false;
};

TEST_F(WindowRunTest, ANewInstallWithTheDefaultOptionsRunsTheEngineAndCloses) {
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 64 * 1024)}));
  const int code = Run([&](HWND hwnd) {
    EXPECT_TRUE(LooksLike(hwnd, "install_start"));
    AcceptTerms(hwnd);
    EXPECT_TRUE(driver_.Click(hwnd, L"install_btn"));
    EXPECT_TRUE(driver_.Query(hwnd, L"installing_card")->shown);
    EXPECT_FALSE(driver_.Query(hwnd, L"install_start_card")->shown);
  });
  EXPECT_EQ(code, kInstallOk) << LogText();
  ASSERT_NE(test_engine_, nullptr);
  const std::vector<std::string> steps = test_engine_->Steps();
  EXPECT_NE(std::find(steps.begin(), steps.end(), "SetPostRegistry"), steps.end());
  // The options the window showed are the ones the install took.
  const InstallConfig install = GlobalConfig::Instance().install_config.Get();
  EXPECT_EQ(install.create_desktop_link, 1);
  EXPECT_EQ(install.create_start_menu_link, 1);
  EXPECT_EQ(install.auto_start_market, 1);
  EXPECT_EQ(GlobalConfig::Instance().install_dir.Get(), L"C:\\Program Files\\Halvex\\Corvane");
}

TEST_F(WindowRunTest, TheCustomCardShowsTheConfiguredOptionsAndLocation) {
  GlobalConfig::Instance().install_config.Update([](InstallConfig& install) { install.create_desktop_link = 0; });
  driver_.AnswerModal(kBoxClass, [&](HWND box) { EXPECT_TRUE(driver_.Click(box, L"confirm_btn")); });
  const int code = Run(
      [&](HWND hwnd) {
        AcceptTerms(hwnd);
        EXPECT_TRUE(driver_.Click(hwnd, L"expand_btn"));
        EXPECT_EQ(driver_.Query(hwnd, L"install_path_edit")->text, L"C:\\Program Files\\Halvex\\Corvane");
        // The layout ticks every option; the window shows the configuration's "no".
        EXPECT_FALSE(driver_.Query(hwnd, L"desktop_link_option")->selected);
        EXPECT_TRUE(driver_.Click(hwnd, L"desktop_link_option"));
        EXPECT_TRUE(LooksLike(hwnd, "install_custom"));
        EXPECT_TRUE(driver_.Click(hwnd, L"expand_btn"));
        EXPECT_FALSE(driver_.Query(hwnd, L"custom_install_card")->shown);
        EXPECT_TRUE(LooksLike(hwnd, "install_start_accepted"));
        EXPECT_TRUE(driver_.Click(hwnd, L"close_btn"));  // quit, confirmed
      },
      false);
  // Quit before the install: nothing ran, nothing failed; the ticked option was written.
  EXPECT_EQ(code, kInstallOk);
  EXPECT_EQ(GlobalConfig::Instance().install_config.Get().create_desktop_link, 1);
  EXPECT_TRUE(GlobalConfig::Instance().desktop_link_created.load());
}

TEST_F(WindowRunTest, InstallingCardFollowsTheEngineAndAConfirmedQuitCancels) {
  GlobalConfig::Instance().install_config.Update([](InstallConfig& install) { install.install_mode = 1; });
  int quit_boxes = 0;
  driver_.AnswerModal(kBoxClass, [&](HWND box) {
    // First refused, then confirmed.
    EXPECT_EQ(driver_.Query(box, L"content_label")->text, L"确定要退出安装Halvex Kio程序吗？");
    EXPECT_TRUE(driver_.Click(box, ++quit_boxes == 1 ? L"cancel_btn" : L"confirm_btn"));
  });
  const int code = Run<HeldEngine>([&](HWND hwnd) {
    // Install mode 1: straight to the installing card, the engine started without a click.
    EXPECT_TRUE(driver_.Query(hwnd, L"installing_card")->shown);
    InstallCtrlMessage progress = InstallCtrlMessage::Code(kStateDownloading);
    progress.type = 2;
    progress.percent = 45.5;
    window_->NotifyInstallCtrl(progress);
    EXPECT_TRUE(LooksLike(hwnd, "install_installing"));
    // Outside input: a type beyond the table has no label, a percent beyond 100 is clamped.
    progress.type = 40;
    progress.percent = 1e9;
    window_->NotifyInstallCtrl(progress);
    driver_.RunUntilIdle();
    EXPECT_EQ(driver_.Query(hwnd, L"installing_precent_label")->text, L"100.00% 正在下载，请稍候...");
    EXPECT_EQ(driver_.Query(hwnd, L"installing_progress")->value, 100);

    window_->NotifyInstallCtrl(InstallCtrlMessage::Code(kStateInstallStart));
    driver_.RunUntilIdle();
    EXPECT_FALSE(driver_.Query(hwnd, L"close_btn")->shown);  // locked while components install
    window_->NotifyInstallCtrl(InstallCtrlMessage::Code(kStateInstallEnd));
    driver_.RunUntilIdle();
    EXPECT_TRUE(driver_.Click(hwnd, L"close_btn"));
    EXPECT_TRUE(driver_.Query(hwnd, L"installing_card")->shown);  // refused: the window stays
    EXPECT_TRUE(driver_.Click(hwnd, L"close_btn"));
  });
  EXPECT_EQ(quit_boxes, 2);
  EXPECT_EQ(code, kInstallCancelled);
}

TEST_F(WindowRunTest, AFailedNewInstallShowsTheFailureCardAndBoxThenUninstalls) {
  backend_->SetClientUpdate({std::nullopt, std::nullopt, {{200, {{"code", 1}}, 0}}});
  GlobalConfig::Instance().ctrl_flags = 8;
  HWND main = nullptr;
  bool boxed = false;
  driver_.AnswerModal(kBoxClass, [&](HWND box) {
    boxed = true;
    EXPECT_EQ(driver_.Query(box, L"title_label")->text, L"Halvex Kio安装失败");
    EXPECT_FALSE(driver_.Query(box, L"cancel_btn")->shown);
    const auto text = driver_.Query(main, L"installing_precent_label");
    EXPECT_EQ(text->text, L"网络下载失败，请检查网络后重新安装");
    EXPECT_EQ(text->text_color, 0xFFFF0055u);
    EXPECT_TRUE(LooksLike(main, "install_failed"));
    EXPECT_TRUE(driver_.Click(box, L"confirm_btn"));
  });
  const int code = Run([&](HWND hwnd) {
    main = hwnd;
    AcceptTerms(hwnd);
    EXPECT_TRUE(driver_.Click(hwnd, L"install_btn"));
  });
  EXPECT_TRUE(boxed);
  EXPECT_EQ(code, kClientUpdateReplyUnusable);
  EXPECT_TRUE(WaitLogged("uninstaller not exist.")) << LogText();
}

TEST_F(WindowRunTest, ARepairRunShowsItsProgressAtOnceAndRepairs) {
  const MultiInst& env = MultiInst::GetInstance();
  registry::WriteString(HKEY_LOCAL_MACHINE, env.GetRegistryKey(ComponentType::kOther), L"InstallPath",
                        L"C:\\Program Files\\Halvex\\Corvane");
  registry::WriteString(HKEY_CURRENT_USER, env.GetRegistryKey(ComponentType::kStore), L"Version", L"5.0.1.2");
  registry::WriteQword(HKEY_CURRENT_USER, env.GetRegistryKey(ComponentType::kStore), L"BrandCode", 10);
  const fs::path app_dir = *platform::HostPath(env.GetComponentVersionDir(ComponentType::kStore, true));
  for (const char* file : {"CorvaneStore.exe", "Corvane.exe"}) std::ofstream(app_dir / file) << "program";
  fs::create_directories(platform::HostPath(GetStoreUiBackupPath())->parent_path());
  std::ofstream(*platform::HostPath(GetStoreUiBackupPath()), std::ios::binary) << "ui library bytes";
  MultiInst::SetClientType(0);
  ASSERT_TRUE(NeedsReinstall());

  window_ = std::make_shared<InstallWindow>();
  window_->SetEngine(std::make_unique<Reinstall>(std::weak_ptr<IInstallNotify>(window_)));
  driver_.AnswerModal(kWindowClass, [&](HWND hwnd) {
    EXPECT_EQ(driver_.Query(hwnd, L"installing_precent_label")->text, L"50.00% 正在下载，请稍候...");
    EXPECT_EQ(driver_.Query(hwnd, L"installing_progress")->value, 50);
    EXPECT_FALSE(driver_.Query(hwnd, L"expand_btn")->shown);  // no custom install over an installed client
    AcceptTerms(hwnd);
    EXPECT_TRUE(driver_.Click(hwnd, L"install_btn"));
  });
  window_->Exec();
  EXPECT_EQ(GlobalConfig::Instance().install_error_code.load(), kInstallOk) << LogText();
  EXPECT_TRUE(fs::exists(*platform::HostPath(GetStoreUiDllPath())));
}

TEST_F(WindowRunTest, AnEnvironmentCheckThatNeverAnswersTimesOutWithTheFailedBox) {
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 64 * 1024)}));
  GlobalConfig::Instance().ctrl_flags = 4 | 1;
  GlobalConfig::Instance().install_config.Update([](InstallConfig& install) { install.app_id = "com.example.app"; });
  std::wstring title;
  driver_.AnswerModal(kBoxClass, [&](HWND box) {
    title = driver_.Query(box, L"title_label")->text;
    EXPECT_TRUE(driver_.Click(box, L"confirm_btn"));
  });
  const int code = Run([&](HWND hwnd) {
    AcceptTerms(hwnd);
    EXPECT_TRUE(driver_.Click(hwnd, L"install_btn"));
  });
  EXPECT_EQ(code, kInstallOk) << LogText();
  EXPECT_EQ(title, L"环境检测不支持");
  EXPECT_TRUE(WaitLogged("check env working failed to many times. notify time out")) << LogText();
  EXPECT_TRUE(WaitLogged("is ok to auto continue install")) << LogText();
}

TEST_F(WindowRunTest, APassedEnvironmentCheckHandsTheAppToTheStoreAndEndsWhenItExits) {
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 64 * 1024)}));
  GlobalConfig::Instance().ctrl_flags = 4 | 1;
  GlobalConfig::Instance().install_config.Update([](InstallConfig& install) { install.app_id = "com.example.app"; });
  StartIpc();
  PlaceStoreClient();
  // The store answers no state query (every check waits out its second), reports the check
  // passed once the first check asks, and exits once the app is handed to it.
  store_peer::WriteScript(
      {{"answer", nullptr},
       {"lifetime_ms", 60000},
       {"end_on_received", {{"msg_id", 10003}}},
       {"sends",
        json::array({{{"on_received", {{"msg_id", 9999}, {"data", {{"query_id", 1}}}}},
                      {"msg_id", 50005},
                      {"data", {{"result", 3}}}}})}});
  const int code = Run([&](HWND hwnd) {
    AcceptTerms(hwnd);
    EXPECT_TRUE(driver_.Click(hwnd, L"install_btn"));
  });
  EXPECT_EQ(code, kInstallOk) << LogText();
  EXPECT_TRUE(WaitLogged("check environ thread stoped")) << LogText();
  // The install-app protocol went to the running store client.
  bool install_app = false;
  for (const json& packet : store_peer::Received(10003))
    install_app = install_app || packet["data"].value("content", "").find("installAndNoticeDownloader") != std::string::npos;
  EXPECT_TRUE(install_app);
}

TEST_F(WindowRunTest, TheStoresAppStatesDriveTheInstallingCardToTheEnd) {
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 64 * 1024)}));
  GlobalConfig::Instance().ctrl_flags = 4;
  GlobalConfig::Instance().install_config.Update([](InstallConfig& install) {
    install.app_id = "com.example.app";
    install.display_name = "Pocket Farm";
  });
  StartIpc();
  PlaceStoreClient();
  auto state = [](const char* what, const char* progress, const char* app_id = "com.example.app") {
    return json{{"msg_id", 50001},
                {"data",
                 {{"app_id", app_id},
                  {"state", what},
                  {"progress", progress},
                  {"completed_size", "0"},
                  {"total_size", "0"},
                  {"download_speed", "0"},
                  {"is_installing_engine", false}}}};
  };
  // Each record the store sends is handled on a thread of its own, so records sent together may
  // reach the window in any order: the store sends the next state once the test saw the last.
  const auto once = [](json send, const char* file) {
    send["on_file"] = file;
    return send;
  };
  store_peer::WriteScript(
      {{"lifetime_ms", 60000},
       {"sends", json::array({state("app_downloading", "0.25", "com.other.app"), state("app_downloading", "x1"),
                              once(state("app_downloading", "0.5"), "half"),
                              once(state("app_install_complete", "1"), "complete")})}});
  const int code = Run([&](HWND hwnd) {
    AcceptTerms(hwnd);
    EXPECT_TRUE(driver_.Click(hwnd, L"install_btn"));
    // Weight 0.18: text that is no number counts as 0, a record for another app changes nothing,
    // and the store's half of its download is 59 % of the bar.
    EXPECT_TRUE(WaitFor(hwnd, L"installing_precent_label", [](const DuiLib::ControlState& label) {
      return label.text == L"18.00% 正在下载Pocket Farm，请稍候...";
    }));
    store_peer::Signal("half");
    EXPECT_TRUE(WaitFor(hwnd, L"installing_precent_label", [](const DuiLib::ControlState& label) {
      return label.text == L"59.00% 正在下载Pocket Farm，请稍候...";
    }));
    EXPECT_EQ(driver_.Query(hwnd, L"installing_progress")->value, 59);
    EXPECT_TRUE(driver_.Query(hwnd, L"close_btn")->shown);
    store_peer::Signal("complete");
  });
  EXPECT_EQ(code, kInstallOk) << LogText();
  EXPECT_TRUE(WaitLogged("app install complete")) << LogText();
}

TEST_F(WindowRunTest, AMissingLayoutEndsTheRunWithAnErrorCode) {
  // A skin that holds one empty file and not the window's layout: the kit cannot make the window.
  static const char kSkin[] =
      "\x50\x4b\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x21\x5c\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x05\x00\x00\x00\x61\x2e\x78\x6d\x6c\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x00\x00\x00"
      "\x00\x21\x5c\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x80\x01\x00\x00\x00\x00\x61\x2e\x78\x6d\x6c\x50\x4b\x05\x06\x00\x00\x00\x00\x01\x00"
      "\x01\x00\x33\x00\x00\x00\x23\x00\x00\x00\x00\x00";
  ASSERT_TRUE(DuiLib::CPaintManagerUI::SetResourceZip(kSkin, sizeof(kSkin) - 1));
  EXPECT_EQ(Run([](HWND) { ADD_FAILURE() << "no window expected"; }), kWindowUnavailable);
  EXPECT_TRUE(WaitLogged("install window not shown")) << LogText();
}

TEST(InstallWindowText, ProgressFromTheStoreIsAClampedFraction) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"0.5", 0.5}, {"1", 1.0}, {"7", 1.0}, {"-3", 0.0}, {"", 0.0}, {"abc", 0.0}, {"nan", 0.0}, {"0.95x", 0.95}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(InstallWindow::ParseFraction(c.text), c.value) << c.text;
}

TEST(InstallWindowText, ComponentLabelsCoverTheTableOnly) {
  EXPECT_EQ(InstallWindow::ComponentLabel(1), L"Kio组件");
  EXPECT_EQ(InstallWindow::ComponentLabel(13), L"AI知识库");
  EXPECT_EQ(InstallWindow::ComponentLabel(14), L"");
  EXPECT_EQ(InstallWindow::ComponentLabel(-1), L"");
}

TEST(InstallWindowText, OnlyPackageNamesNameFiles) {
  for (const char* good : {"com.example.app", "a_b-c.9"}) EXPECT_TRUE(IsPackageName(good)) << good;
  for (const char* bad : {"", ".", "..", "../x", "a\\b", "a/b", "c:x", "a b", "名字"}) EXPECT_FALSE(IsPackageName(bad)) << bad;
  EXPECT_FALSE(IsPackageName(std::string(256, 'a')));
}

}  // namespace
}  // namespace engine_test
