// InstallWrapper: the common base of the front ends (the silent one and the window). It is the
// IInstallNotify the engine and the IPC intake talk to, it owns the install engine and the thread
// that runs it, and it adds Exec (run the front end on the main thread until the run is over)
// and Finish (stop the engine and settle its thread, once per process).
//
// Ownership: start-up builds the front end, then hands it the engine. The engine is shared by
// the front end and the engine thread, so a thread that Finish abandons still owns what it runs
// on; start-up then ends the process without destroying anything (EngineAbandoned).
// Threads: Exec on the main thread; Finish on the main thread, the window's UI thread or an IPC
// handler thread (one process-wide guard serialises them); OnUserInstallCtrl on IPC threads.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "impl/install_impl.h"
#include "impl/install_interface.h"

class InstallWrapper : public IInstallNotify {
 public:
  ~InstallWrapper() override;

  // Takes the engine (null: the run has none); an engine held before is destroyed.
  void SetEngine(std::unique_ptr<InstallImpl> engine);

  // Runs the front end on the main thread; returns when it is done.
  virtual void Exec() = 0;
  // The finishing sequence: at most once per process, concurrent callers wait for it.
  virtual void Finish();

  // Resume, pause or stop from the store for this run's app and source; anything else is ignored.
  void OnUserInstallCtrl(const InstallCtrl& ctrl) override;
  void OnInstallParamsChange(const InstallerParams&) override {}

  bool Finishing() const { return finishing_.load(); }
  // True when Finish left the engine thread running: the process must end without destroying
  // the objects that thread still uses.
  bool EngineAbandoned() const { return engine_abandoned_.load(); }

 protected:
  InstallWrapper() = default;

  // The engine held now (null when none); any thread.
  std::shared_ptr<InstallImpl> Engine() const;
  // Starts the engine thread on the engine held now; main or UI thread, once. False when there
  // is no engine, the run finished before it started (a stop over IPC), or the thread could not
  // be made (recorded as kEngineThreadStartFailed and reported).
  bool StartEngineThread();
  // Steps 2 to 7 of the finishing sequence; run inside the guard only.
  void FinishSequence();
  // The one-time guard shared by every Finish of the process (the window's longer one too). A
  // run that ends by an exception leaves it open.
  static std::once_flag& FinishGuard();
  // Sets the finishing flag; returns its value before.
  bool MarkFinishing() { return finishing_.exchange(true); }

 private:
  std::atomic<bool> finishing_{false};
  mutable std::mutex engine_mutex_;
  std::shared_ptr<InstallImpl> engine_;
  std::mutex thread_mutex_;  // the thread's start against Finish taking it
  std::thread engine_thread_;
  std::atomic<bool> engine_abandoned_{false};
};
