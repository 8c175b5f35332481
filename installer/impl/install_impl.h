// InstallImpl: the base of the install engines. It holds what every engine shares (the engine
// state, the user's control word, the component list, the weak link to the front end, the stage
// start times, the 7-Zip library path) and turns each state change into three outputs: a message
// to the front end, an install status to the store's client library and an analytics event. It
// owns BadExit, the one failure exit of every stage, and the finish handshake (IsFinished,
// WaitFinished) by which the front end ends a run.
//
// Ownership: the front end owns the engine; the engine keeps only a weak reference to the front
// end. Threads: Main and the notifications run on the engine thread (download progress also on
// the downloader's threads); Stop, Pause, Resume, IsFinished and WaitFinished on any thread. The
// state is atomic; final states (8, 100, 101) are written under the state mutex and never left.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/data/client_update_info.h"
#include "impl/archive_check.h"
#include "impl/install_ctrl_message.h"
#include "impl/install_interface.h"

class InstallImpl {
 public:
  explicit InstallImpl(std::weak_ptr<IInstallNotify> notify);
  virtual ~InstallImpl();
  InstallImpl(const InstallImpl&) = delete;
  InstallImpl& operator=(const InstallImpl&) = delete;

  // The whole run, on the engine thread: 0 or the InstallErrorCode.
  virtual int Main() = 0;
  // User control 2, 1 and 0; any thread, also after the run ended.
  virtual void Stop() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;

  bool IsFinished() const;
  // Waits until the state is final or the steady clock (clock_ticks::SteadyNs) reaches
  // `deadline_ns`; returns IsFinished at that moment.
  bool WaitFinished(std::int64_t deadline_ns);
  std::int32_t State() const { return state_.load(); }
  // Number of components of this run (read by the front end once the list is set).
  std::size_t ComponentCount() const { return component_count_.load(); }

 protected:
  // The component installation steps, in the order the install stage runs them. Each records
  // its InstallErrorCode in the configuration and returns false on failure (the last two
  // cannot fail). Virtual so that stage tests can record them instead.
  virtual bool SetPreRegistry();
  virtual bool ReleaseUnzipTool();
  virtual bool InstallComps();
  virtual bool SetPostRegistry();
  virtual void RegisterUninstall();
  virtual void SetAutoStart();

  // The steps of one component in InstallComps: unpack its archive (checked against its MD5
  // first, from the installer's private folder) into `folder`, test that its files landed and
  // run its setup program. InstallComps starts the next component's check and unpacking ahead
  // (CheckAhead) before it unpacks the current one, so both overlap the current component's
  // step; the next step moves the staged tree into its folder.
  bool UnzipComponent(const data::Component& component, const std::wstring& folder);
  static bool CheckIntegrity(const data::Component& component, const std::wstring& folder);
  bool ExecuteSetup(const data::Component& component, const std::wstring& folder) const;

  // The archive of a component in the component folder (component_dir of the configuration).
  static std::wstring ArchivePath(const data::Component& component);
  // Where the archive is held while it is checked and unpacked: a private folder in the
  // temporary folder, outside the install-resources folder that start-up empties.
  static std::wstring HeldArchivePath(const data::Component& component);
  // The private folder where the next component is unpacked while the current one installs.
  static std::wstring StagingRoot();
  // MD5 texts compared without regard to letter case.
  static bool SameMd5(const std::string& a, const std::string& b);

  // Waits up to about 5 s (six looks, 1 s apart) until every path exists; otherwise records
  // InstallErrorCode 9 with the first missing file's name and returns false.
  static bool WaitForFileLanded(const std::vector<std::wstring>& paths);

  // Notifications; each logs its name, sets the state, sends the status and the event, and
  // tells the front end.
  void NotifyStart();
  void NotifyInstallStart();
  void NotifyInstalling(std::size_t index, std::int32_t type);
  void NotifyInstallEnd();
  void NotifyComplete();
  void NotifyError();
  void NotifyCancel();

  // Logs `reason`, removes a new install's product keys, records the duration, ends in 101 (code
  // 102) or 100 and returns the InstallErrorCode.
  int BadExit(const std::string& reason);

  // Moves to a non-final state; false (nothing changes) once the state is final.
  bool SetState(std::int32_t state);
  // Reports `event` with the common installer parameters only.
  static void ReportWithCommonParams(const char* event);
  // Sends an install status with the run's SDK mode, product, app id and recommend id.
  static void SendStatus(const std::string& word, float percent, const std::string& completed,
                         const std::string& total);
  // Hands the message to the front end when it still exists.
  void Deliver(const InstallCtrlMessage& message);
  void SetComponents(std::vector<data::Component> components);
  const std::vector<data::Component>& Components() const { return components_; }

  // User control word: 0 run, 1 paused, 2 stopped.
  std::int32_t UserControl();
  void SetUserControl(std::int32_t value, bool wake);
  // Blocks while the word is 1; returns the word (0 or 2) once it is not.
  std::int32_t WaitWhilePaused();

  std::mutex control_mutex_;
  std::condition_variable control_changed_;
  std::int64_t install_stage_start_ns_ = 0;
  std::int64_t component_install_start_ns_ = 0;
  std::int64_t download_stage_start_ns_ = 0;
  std::int64_t component_download_start_ns_ = 0;
  const std::wstring seven_zip_path_;
  // How long a component's setup may run before it is taken as hung (tests shorten it).
  DWORD setup_time_limit_ms_ = 30 * 60 * 1000;

 private:
  // One component of InstallComps, at `index` of the list.
  bool InstallComponent(std::size_t index);
  // Holds the component's archive and starts its MD5, unless a check of that archive runs; with
  // `unpack`, an accepted archive is then unpacked into StagingRoot ahead of its step.
  void CheckAhead(const data::Component& component, bool unpack);
  // The running check of the component's archive, or a new one (also in place of one that could
  // not take the archive ahead).
  std::unique_ptr<ArchiveCheck> TakeCheck(const data::Component& component);

  // Sets a final state under the state mutex and wakes the finish waiters; false when the state
  // was final already.
  bool SetFinalState(std::int32_t state);
  // NotifyError (100) and NotifyCancel (101) after their log line.
  void EndInFailure(std::int32_t final_state);

  std::atomic<std::int32_t> state_{kStateNotStarted};
  std::int32_t user_control_ = 0;
  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  std::vector<data::Component> components_;
  std::atomic<std::size_t> component_count_{0};
  std::weak_ptr<IInstallNotify> notify_;
  // Archives held and being checked ahead of their extraction (engine thread only).
  std::vector<std::unique_ptr<ArchiveCheck>> checks_;
};
