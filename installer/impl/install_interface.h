// IInstallNotify: the one channel between the install engine and the front end that drives it,
// and the intake of the messages the store and its client library send to the installer. The
// engine calls slot 1 with each state change; InitIpc registers one handler per message id (and,
// in a download-only run, the stop-download query), each of which reads its record and passes it
// to one slot. The front end implements the slots and owns the engine.
//
// Threads: slots 1, 2, 3 and 6 are called from the engine's threads and from IPC handler threads,
// concurrently; they must return without waiting for the engine. The handlers keep a plain
// reference to the object, so a front end outlives the messaging layer (shutdown stops it first).
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/ipc/ipc_packet.h"
#include "impl/install_ctrl_message.h"
#include "impl/ipc_records.h"

class IInstallNotify {
 public:
  virtual ~IInstallNotify() = default;

  // A state change to show (engine threads, the environment-check intake).
  virtual void NotifyInstallCtrl(const InstallCtrlMessage& message) = 0;
  // The store's state of the app being installed (IPC thread).
  virtual void NotifyAppInstallState(const InstallerAppInstallState& state) = 0;
  virtual void OnInstallParamsChange(const InstallerParams& params) {}
  // The front end's own handling of slots 1 and 2, on its own thread.
  virtual void OnInstallCtrl(const InstallCtrlMessage& message) = 0;
  virtual void OnAppInstallCtrl(const InstallerAppInstallState& state) = 0;
  // Resume (0), pause (1) or stop (2) from another process (IPC thread).
  virtual void OnUserInstallCtrl(const InstallCtrl& ctrl) = 0;
  // Slot 7 of the interface: nothing calls it.
  virtual void OnReserved() {}

  // The handlers, as InitIpc registers them; each reads its record from the packet's data and
  // returns false (with a log line) when the record is unreadable.
  static bool HandleAppInstallStateMsg(IInstallNotify& notify, const std::shared_ptr<ipc::IpcPacket>& packet);
  static bool HandleInstallCtrlMsg(IInstallNotify& notify, const std::shared_ptr<ipc::IpcPacket>& packet);
  static bool HandleInstallerParamsMsg(IInstallNotify& notify, const std::shared_ptr<ipc::IpcPacket>& packet);
  static bool HandleCheckEnvironmentMsg(IInstallNotify& notify, const std::shared_ptr<ipc::IpcPacket>& packet);
  // Query 50001 of a download-only run: stops this run when the asker's channel is this run's
  // channel (both absent counts as equal); the answer is always null.
  static nlohmann::json AnswerQueryStopDownload(IInstallNotify& notify, const nlohmann::json& data);

  // Steady-clock nanoseconds of the last environment-check heartbeat, 0 before the first.
  static std::atomic<std::int64_t>& EnvironmentCheckHeartbeat();

 protected:
  IInstallNotify() = default;
  IInstallNotify(const IInstallNotify&) = delete;
  IInstallNotify& operator=(const IInstallNotify&) = delete;

  // Registers the handlers with this object as their target. The most-derived front end calls it
  // as the last step of its constructor, after ipc::Init, when every slot is in place.
  void InitIpc();

 private:
  // Results 1 to 4 of the environment check: the heartbeat, or codes 10, 9 and 12.
  static void PassEnvironmentCheck(IInstallNotify& notify, const CheckEnvironmentResultMessage& record);
};
