// The environment-check watch against the store peer, on the driven clock (its 2 s sleeps take
// no time): a check that keeps running, the time-out after 16 failures in a row for each kind of
// failure, a count reset by a success, and the reader of the store's answer.
#include <gtest/gtest.h>

#include <mutex>

#include "common/base/clock_ticks.h"
#include "common/ipc/ipc_manager.h"
#include "fixtures/child_process.h"
#include "fixtures/scratch_root.h"
#include "store_peer_files.h"
#include "tool/check_environment.h"
#include "win32/clock.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class RecordingTarget final : public IInstallNotify {
 public:
  void NotifyInstallCtrl(const InstallCtrlMessage& message) override {
    std::lock_guard lock(mutex_);
    codes_.push_back(message.code);
  }
  void NotifyAppInstallState(const InstallerAppInstallState&) override {}
  void OnInstallCtrl(const InstallCtrlMessage&) override {}
  void OnAppInstallCtrl(const InstallerAppInstallState&) override {}
  void OnUserInstallCtrl(const InstallCtrl&) override {}
  std::vector<int> Codes() {
    std::lock_guard lock(mutex_);
    return codes_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> codes_;
};

class CheckEnvironmentTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    platform::clock::SetManual(true);
    IInstallNotify::EnvironmentCheckHeartbeat() = 0;
    ipc::Init(ipc::kClientInstaller);
  }
  void TearDown() override {
    store_peer::StopAll();
    ipc::Shutdown();
    platform::clock::SetManual(false);
  }

  // A store client answering query 1 with `answer`.
  void StartStore(const json& answer) {
    store_peer::WriteScript({{"answer", answer}, {"lifetime_ms", 60000}});
    store_ = std::make_unique<fixtures::ChildProcess>(
        std::vector<std::string>{store_peer::Install(root_.Path() / "store").string()});
    ASSERT_TRUE(store_peer::WaitForLine([](const json& line) { return line.contains("ready"); }));
  }

  RecordingTarget target_;
  std::unique_ptr<fixtures::ChildProcess> store_;
};

TEST_F(CheckEnvironmentTest, TheStoresAnswerIsReadStrictly) {
  using State = EnvironmentCheckWatcher::WebviewState;
  const State loaded = EnvironmentCheckWatcher::ReadWebviewState({{"state", true}, {"webview_loaded", true}});
  EXPECT_TRUE(loaded.state);
  EXPECT_EQ(loaded.webview_loaded, true);
  EXPECT_FALSE(EnvironmentCheckWatcher::ReadWebviewState({{"state", false}}).webview_loaded.has_value());
  for (const json& bad : {json("x"), json::object(), json{{"state", "yes"}}, json{{"state", true}, {"webview_loaded", 1}}})
    EXPECT_THROW(EnvironmentCheckWatcher::ReadWebviewState(bad), json::exception) << bad;
}

// Each kind of failed check counts; the 16th in a row tells the front end state 11, once.
TEST_F(CheckEnvironmentTest, SixteenFailedChecksInARowAreATimeOut) {
  const struct {
    const char* name;
    std::optional<json> answer;  // none: no store client runs
  } cases[] = {
      {"no store client", std::nullopt},
      {"state false", json{{"state", false}}},
      {"state as text", json{{"state", "true"}}},
      {"no running report for 3 s", json{{"state", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTarget target;
    if (c.answer) StartStore(*c.answer);
    const std::int64_t start = clock_ticks::SteadyNs();
    EnvironmentCheckWatcher(c.answer.has_value(), target).Run(std::stop_token());
    EXPECT_EQ(target.Codes(), std::vector<int>{kStateEnvCheckTimedOut});
    // The web-view phase ran only without a store client: 15 rounds, then 16 checks, 2 s apart.
    // The process's other threads move the driven clock too, more on a loaded machine: the upper
    // bound only tells 15 sleeps from 30.
    const std::int64_t sleeps = c.answer ? 15 : 30;
    const std::int64_t elapsed_ms = (clock_ticks::SteadyNs() - start) / 1'000'000;
    EXPECT_GE(elapsed_ms, sleeps * 2000);
    EXPECT_LT(elapsed_ms, (sleeps + 10) * 2000);
    store_peer::StopAll();
    if (store_) store_->Wait(10000);
    store_.reset();
    std::filesystem::remove(store_peer::Folder() / "stop");
  }
}

// While the store client reports its check as running, the watch polls until it is stopped; a
// success resets the count, so the time-out comes only 16 failures after the last good check.
TEST_F(CheckEnvironmentTest, RunningReportsKeepTheWatchGoingAndResetTheCount) {
  StartStore({{"state", true}});
  // A last running report that stays fresh (3 s) until the 11th check, 20 s on.
  IInstallNotify::EnvironmentCheckHeartbeat() = clock_ticks::SteadyNs() + 17'000'000'000;
  const std::int64_t start = clock_ticks::SteadyNs();
  EnvironmentCheckWatcher(true, target_).Run(std::stop_token());
  EXPECT_EQ(target_.Codes(), std::vector<int>{kStateEnvCheckTimedOut});
  EXPECT_GE((clock_ticks::SteadyNs() - start) / 1'000'000, 20'000 + 15 * 2000);

  RecordingTarget stopped;
  IInstallNotify::EnvironmentCheckHeartbeat() = clock_ticks::SteadyNs() + 3'600'000'000'000;
  {
    std::jthread watch = EnvironmentCheckWatcher::Start(stopped);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }  // the handle's end stops and joins the watch
  EXPECT_TRUE(stopped.Codes().empty());
}

}  // namespace
