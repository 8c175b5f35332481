// The front-end frame in this process: the finishing sequence (once per process, stop, the 3 s
// wait, join or abandon with exit code 103), user control from the store for this run's app and
// source only, and the silent front end's handling of final states, over an engine whose run a
// test steers. The finish guard is process-wide: every test runs in a process of its own (as
// ctest runs them).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fixtures/scratch_root.h"
#include "global_config.h"
#include "win32/clock.h"
#include "wrapper/install_silent.h"

namespace {

// An engine whose Main waits until it is stopped (then ends cancelled, unless it ignores stops)
// or released; the test sets the final state it needs.
class SteeredEngine final : public InstallImpl {
 public:
  SteeredEngine(std::weak_ptr<IInstallNotify> notify, bool obeys_stop)
      : InstallImpl(std::move(notify)), obeys_stop_(obeys_stop) {}

  int Main() override {
    started_ = true;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return (stopped_ && obeys_stop_) || released_; });
    lock.unlock();
    if (stopped_ && obeys_stop_) NotifyCancel();
    ended_ = true;
    return 0;
  }
  void Stop() override {
    ++stops;
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  void Pause() override { ++pauses; }
  void Resume() override { ++resumes; }

  void Complete() { NotifyComplete(); }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool Started() const { return started_; }
  bool Ended() const { return ended_; }

  std::atomic<int> stops{0};
  std::atomic<int> pauses{0};
  std::atomic<int> resumes{0};

 protected:
  bool SetPreRegistry() override { return true; }
  bool ReleaseUnzipTool() override { return true; }
  bool InstallComps() override { return true; }
  bool SetPostRegistry() override { return true; }
  void RegisterUninstall() override {}
  void SetAutoStart() override {}

 private:
  const bool obeys_stop_;
  std::atomic<bool> started_{false};
  std::atomic<bool> ended_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  bool released_ = false;
};

// The silent front end with its engine thread started by the test (Exec would wait for it).
class TestSilent final : public InstallWrapper {
 public:
  TestSilent() = default;
  void NotifyInstallCtrl(const InstallCtrlMessage&) override {}
  void NotifyAppInstallState(const InstallerAppInstallState&) override {}
  void OnInstallCtrl(const InstallCtrlMessage&) override {}
  void OnAppInstallCtrl(const InstallerAppInstallState&) override {}
  void Exec() override { StartEngineThread(); }
};

class FrameTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    platform::clock::SetManual(true);
    GlobalConfig& config = GlobalConfig::Instance();
    config.install_error_code = kInstallOk;
    config.sdk_product = "Brenvik";
    config.install_config.Update([](InstallConfig& install) { install.app_id = "com.example.app"; });
  }
  void TearDown() override { platform::clock::SetManual(false); }

  // A front end holding a steered engine, its thread running.
  SteeredEngine& Start(bool obeys_stop) {
    auto engine = std::make_unique<SteeredEngine>(front_, obeys_stop);
    SteeredEngine& held = *engine;
    front_->SetEngine(std::move(engine));
    front_->Exec();
    while (!held.Started()) std::this_thread::yield();
    return held;
  }

  std::shared_ptr<TestSilent> front_ = std::make_shared<TestSilent>();
};

TEST_F(FrameTest, FinishStopsWaitsAndJoinsOnceEvenWhenCalledTwice) {
  SteeredEngine& engine = Start(true);
  std::thread from_ipc([&] { front_->Finish(); });
  front_->Finish();
  from_ipc.join();
  EXPECT_EQ(engine.stops, 1);
  EXPECT_EQ(engine.State(), kStateCancelled);
  EXPECT_TRUE(front_->Finishing());
  EXPECT_FALSE(front_->EngineAbandoned());
}

TEST_F(FrameTest, FinishWithoutARunningEngineTouchesNothingButTheFlag) {
  front_->Finish();
  EXPECT_TRUE(front_->Finishing());
  EXPECT_EQ(GlobalConfig::Instance().install_error_code, kInstallOk);

  // A later engine is not started once the run finished.
  auto second = std::make_shared<TestSilent>();
  auto engine = std::make_unique<SteeredEngine>(second, true);
  SteeredEngine& held = *engine;
  second->SetEngine(std::move(engine));
  second->Finish();  // the process's guard has run: nothing happens
  EXPECT_EQ(held.stops, 0);
}

TEST_F(FrameTest, AnEngineCompleteAlreadyIsJoinedAndKeepsExitCodeZero) {
  SteeredEngine& engine = Start(false);
  engine.Complete();
  engine.Release();
  front_->Finish();
  EXPECT_EQ(engine.stops, 1);
  EXPECT_FALSE(front_->EngineAbandoned());
  EXPECT_EQ(GlobalConfig::Instance().install_error_code, kInstallOk);
}

// An engine that ignores the stop is abandoned after 3 s of the (driven) clock: code 0 or 102
// becomes 103, any other code stays.
class AbandonTest : public FrameTest, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(AbandonTest, AnEngineThatDoesNotStopIsAbandoned) {
  const auto [recorded, expected] = GetParam();
  GlobalConfig::Instance().install_error_code = recorded;
  SteeredEngine& engine = Start(false);
  std::atomic<bool> finished{false};
  std::thread advance([&] {
    while (!finished) {
      platform::clock::Advance(std::chrono::milliseconds(100));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  front_->Finish();
  finished = true;
  advance.join();
  EXPECT_TRUE(front_->EngineAbandoned());
  EXPECT_EQ(GlobalConfig::Instance().install_error_code, expected);
  // The abandoned thread owns its share of the engine and ends on its own.
  engine.Release();
  while (!engine.Ended()) std::this_thread::yield();
}

INSTANTIATE_TEST_SUITE_P(Codes, AbandonTest,
                         ::testing::Values(std::pair{int{kInstallOk}, int{kEngineThreadOutlivedFinish}},
                                           std::pair{int{kInstallCancelled}, int{kEngineThreadOutlivedFinish}},
                                           std::pair{int{kDownloadFailed}, int{kDownloadFailed}}));

TEST_F(FrameTest, UserControlActsOnlyForThisRunsAppAndSource) {
  SteeredEngine& engine = Start(true);
  struct Case {
    std::int32_t code;
    std::optional<std::string> app_id;
    std::optional<std::string> source;
  };
  const Case ignored[] = {{1, "com.example.app", "other"}, {1, "com.other", "Brenvik"}, {1, std::nullopt, "Brenvik"}, {7, "com.example.app", "Brenvik"}};
  for (const Case& c : ignored) front_->OnUserInstallCtrl(InstallCtrl{c.code, c.app_id, c.source});
  EXPECT_EQ(engine.pauses, 0);
  EXPECT_EQ(engine.stops, 0);
  front_->OnUserInstallCtrl(InstallCtrl{1, "com.example.app", "Brenvik"});
  front_->OnUserInstallCtrl(InstallCtrl{0, "com.example.app", "Brenvik"});
  EXPECT_EQ(engine.pauses, 1);
  EXPECT_EQ(engine.resumes, 1);
  front_->OnUserInstallCtrl(InstallCtrl{2, "com.example.app", "Brenvik"});
  EXPECT_EQ(engine.stops, 1);
  EXPECT_EQ(engine.State(), kStateCancelled);
}

TEST_F(FrameTest, ARecordWithoutAppAndSourceMatchesARunWithoutThem) {
  GlobalConfig::Instance().sdk_product.clear();
  GlobalConfig::Instance().install_config.Update([](InstallConfig& install) { install.app_id = ""; });
  SteeredEngine& engine = Start(true);
  front_->OnUserInstallCtrl(InstallCtrl{1, std::nullopt, std::nullopt});
  EXPECT_EQ(engine.pauses, 1);
  front_->Finish();
}

}  // namespace
