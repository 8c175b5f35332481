// The messaging layer's stop while handlers still run: ipc::Shutdown returns only once no handler
// or query answer is left running, so what they use may go right after it. ipc::Init and
// ipc::Shutdown are once per process: each case runs them in a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "common/ipc/ipc_manager.h"
#include "common/config/multi_inst.h"
#include "fixtures/child_process.h"
#include "fixtures/scratch_root.h"
#include "fixtures/wait_until.h"
#include "own_process.h"

namespace {

using fixtures::ChildProcess;
using nlohmann::json;

// What the front end is to the handlers: an object they use that its owner destroys once
// messaging has been shut down.
struct FrontEnd {
  std::atomic<int> handled{0};
};

// Set once by the test; handlers wait for it at most for a given time.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void WaitOpen(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

bool WaitUntil(const std::function<bool()>& condition) {
  return fixtures::WaitUntil(condition, std::chrono::seconds(20), std::chrono::milliseconds(1));
}

class LifecycleTest : public fixtures::RootTest {};

TEST_F(LifecycleTest, ShutdownReturnsOnlyOnceHandlersAndAnswersStillRunningHaveEnded) {
  MultiInst::GetInstance().Init(L"Corvane");
  // Messages are taken only from the product's installed programs.
  const std::string store =
      fixtures::PlaceProgram(IPC_PEER, MultiInst::GetInstance().GetInstallPath(false) + L"\\Application\\1.0.0.1\\CorvaneStore.exe")
          .string();
  ipc_test::RunInOwnProcess([&] {
    ipc::Init(ipc::kClientInstaller);
    ipc::IpcManager& manager = ipc::IpcManager::Instance();
    auto front_end = std::make_unique<FrontEnd>();
    Gate release;
    std::atomic<int> started{0};
    // Busy until shutdown has begun, then for longer than shutdown ever waited for a handler
    // (unless shutdown returns first); then it uses the front end.
    const auto slow = [&started, &release, target = front_end.get()] {
      started.fetch_add(1);
      WaitUntil([] { return ipc::IpcManager::Instance().Stopped(); });
      release.WaitOpen(std::chrono::milliseconds(4000));
      target->handled.fetch_add(1);
    };
    manager.MessageHandlers().Register(50002, [slow](std::shared_ptr<ipc::IpcPacket>) {
      slow();
      return true;
    });
    manager.QueryResponser().Register(50001, [slow](const json&) {
      slow();
      return json(nullptr);
    });
    const std::string ns = ipc::ProcessElevatedOnce() ? "Global" : "Local";
    ChildProcess sender({store, "send", ns, json{{"from", 10001}, {"to", 10008}, {"msg_id", 50002}, {"data", nullptr}}.dump()});
    ChildProcess asker({store, "query", "10001", "10008", "50001", "null", "20000"});
    ASSERT_TRUE(WaitUntil([&] { return started.load() == 2; })) << "the message and the query reached their handlers";

    ipc::Shutdown();
    const int handled_before_return = front_end->handled.load();
    release.Open();
    front_end.reset();
    EXPECT_EQ(handled_before_return, 2);
  });
}

}  // namespace
