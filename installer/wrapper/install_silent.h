// InstallSilent: the front end of a run without a window (install mode 2). Exec starts the engine
// at once, waits until the engine reports a final state, finishes, and applies the desktop and
// start-menu links. A completed install hands over to the store client from the engine thread.
//
// Threads: Exec on the main thread; the notification slots on whichever thread produced the
// notification (the engine thread, a downloader worker, an IPC handler thread); only the final
// states do anything, and those come from the engine thread (or from Exec itself when the store
// client is complete already).
#pragma once

#include <condition_variable>
#include <mutex>

#include "wrapper/install_wrapper.h"

class InstallSilent final : public InstallWrapper {
 public:
  // Registers the IPC handlers with this object as their target (ipc::Init has run).
  InstallSilent();
  ~InstallSilent() override;

  void NotifyInstallCtrl(const InstallCtrlMessage& message) override;
  void NotifyAppInstallState(const InstallerAppInstallState& state) override;
  void OnInstallCtrl(const InstallCtrlMessage& message) override;
  void OnAppInstallCtrl(const InstallerAppInstallState&) override {}
  void Exec() override;

 private:
  // Sets the finishing flag and wakes Exec.
  void MarkFinished();

  std::mutex mutex_;
  std::condition_variable finished_;
};
