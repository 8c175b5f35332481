// The process's receive channel and the task that runs the receive loop on it. Destroying the
// receiver waits until the loop has returned (it returns once the stop flag is set), then
// disconnects the channel. Created and destroyed by ipc::Init and ipc::Shutdown.
#pragma once

#include <future>
#include <memory>

#include "common/ipc/channel_handle.h"
#include "common/ipc/client_type.h"

namespace ipc {

class IpcReceiver final {
 public:
  IpcReceiver() = default;
  ~IpcReceiver();
  IpcReceiver(const IpcReceiver&) = delete;
  IpcReceiver& operator=(const IpcReceiver&) = delete;

  void Start(ClientType own_type);
  void Run();
  // Wakes the loop out of its wait; with the stop flag set it then returns.
  void Wake();
  // True when the loop ended within `timeout_ms` (or never ran).
  bool WaitEnded(unsigned timeout_ms);

 private:
  channel_handle channel_;
  std::future<void> task_;
};

}  // namespace ipc
