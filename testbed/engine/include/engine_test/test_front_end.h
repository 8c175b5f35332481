// A small front end for the engine tests and the engine host program: it records every message
// the engine and the IPC intake hand it, marks the run finished on a final state, and acts on
// the store's stop, pause and resume for its configured app and source like the product's front
// ends. With `register_ipc` it registers the IPC handlers as the last step of construction.
// Slots may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "impl/install_impl.h"
#include "impl/install_interface.h"

namespace engine_test {

class TestFrontEnd final : public IInstallNotify {
 public:
  explicit TestFrontEnd(bool register_ipc);

  // The engine that user control reaches; none until set.
  void SetEngine(InstallImpl* engine);
  // Called with every message, on the thread that delivers it (set before the run).
  std::function<void(const InstallCtrlMessage&)> on_message;

  std::vector<InstallCtrlMessage> Messages() const;
  std::vector<std::int32_t> Codes() const;
  std::vector<InstallerAppInstallState> AppStates() const;
  std::vector<InstallerParams> Params() const;
  std::vector<InstallCtrl> UserControls() const;
  // Waits until a final state was delivered, or until `limit`; true when it was.
  bool WaitFinal(std::chrono::milliseconds limit) const;
  // Waits until `count` messages with `code` arrived.
  bool WaitForCode(std::int32_t code, std::chrono::milliseconds limit, std::size_t count = 1) const;

  void NotifyInstallCtrl(const InstallCtrlMessage& message) override;
  void NotifyAppInstallState(const InstallerAppInstallState& state) override;
  void OnInstallParamsChange(const InstallerParams& params) override;
  void OnInstallCtrl(const InstallCtrlMessage& message) override;
  void OnAppInstallCtrl(const InstallerAppInstallState& state) override;
  void OnUserInstallCtrl(const InstallCtrl& ctrl) override;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  InstallImpl* engine_ = nullptr;
  bool finished_ = false;
  std::vector<InstallCtrlMessage> messages_;
  std::vector<InstallerAppInstallState> app_states_;
  std::vector<InstallerParams> params_;
  std::vector<InstallCtrl> user_controls_;
};

}  // namespace engine_test
