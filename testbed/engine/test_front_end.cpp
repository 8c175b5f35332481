/*
 * Stores each delivery in a list guarded by mutex_ and wakes the waiting threads, which test their
 * condition again under the same lock. The Notify methods pass on to the matching On methods,
 * which do the recording, so a delivery by either route is stored once. Getters return copies,
 * which stay valid while further messages arrive.
 */
#include "engine_test/test_front_end.h"

#include <algorithm>

#include "global_config.h"

namespace engine_test {

TestFrontEnd::TestFrontEnd(bool register_ipc) {
  if (register_ipc) InitIpc();
}

void TestFrontEnd::SetEngine(InstallImpl* engine) {
  // The engine is not owned here and must outlive any user control call that may still be using
  // it.
  std::lock_guard lock(mutex_);
  engine_ = engine;
}

std::vector<InstallCtrlMessage> TestFrontEnd::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::int32_t> TestFrontEnd::Codes() const {
  std::vector<std::int32_t> codes;
  // Messages takes the lock itself; locking here as well would deadlock, as std::mutex is not
  // recursive.
  for (const auto& message : Messages()) codes.push_back(message.code);
  return codes;
}

std::vector<InstallerAppInstallState> TestFrontEnd::AppStates() const {
  std::lock_guard lock(mutex_);
  return app_states_;
}

std::vector<InstallerParams> TestFrontEnd::Params() const {
  std::lock_guard lock(mutex_);
  return params_;
}

std::vector<InstallCtrl> TestFrontEnd::UserControls() const {
  std::lock_guard lock(mutex_);
  return user_controls_;
}

bool TestFrontEnd::WaitFinal(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so a final state delivered earlier returns at once.
  // finished_ is never reset.
  return changed_.wait_for(lock, limit, [this] { return finished_; });
}

bool TestFrontEnd::WaitForCode(std::int32_t code, std::chrono::milliseconds limit, std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(),
                                                  [&](const InstallCtrlMessage& m) { return m.code == code; })) >= count;
  });
}

void TestFrontEnd::NotifyInstallCtrl(const InstallCtrlMessage& message) {
  // Runs without the lock, so the callback may call the getters, but this message is not in
  // Messages yet.
  if (on_message) on_message(message);
  OnInstallCtrl(message);
}

void TestFrontEnd::NotifyAppInstallState(const InstallerAppInstallState& state) { OnAppInstallCtrl(state); }

void TestFrontEnd::OnInstallParamsChange(const InstallerParams& params) {
  std::lock_guard lock(mutex_);
  params_.push_back(params);
  changed_.notify_all();
}

void TestFrontEnd::OnInstallCtrl(const InstallCtrlMessage& message) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
    if (IsFinalState(message.code)) finished_ = true;
  }
  changed_.notify_all();
}

void TestFrontEnd::OnAppInstallCtrl(const InstallerAppInstallState& state) {
  std::lock_guard lock(mutex_);
  app_states_.push_back(state);
  changed_.notify_all();
}

void TestFrontEnd::OnUserInstallCtrl(const InstallCtrl& ctrl) {
  InstallImpl* engine = nullptr;
  {
    std::lock_guard lock(mutex_);
    user_controls_.push_back(ctrl);
    // Copied under the lock and used after its release, so that an engine call which delivers a
    // message back here can take mutex_.
    engine = engine_;
  }
  changed_.notify_all();
  const GlobalConfig& config = GlobalConfig::Instance();
  // A missing id or source compares equal to an empty one.
  if (!engine || ctrl.app_id.value_or("") != config.install_config.Get().app_id.value_or("") ||
      ctrl.source.value_or("") != config.sdk_product)
    return;
  // Codes other than 0, 1 and 2 are recorded but have no effect on the engine.
  if (ctrl.code == 0) engine->Resume();
  if (ctrl.code == 1) engine->Pause();
  if (ctrl.code == 2) engine->Stop();
}

}  // namespace engine_test
