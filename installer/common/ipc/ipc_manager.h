// The process-wide messaging layer: the own process type, the stop flag, the inited mutex, the
// handler tables, the receiver and the statistics. ipc::Init and ipc::Shutdown run on the main
// thread; sending, registering and querying may happen on any thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "common/ipc/client_type.h"
#include "common/ipc/handler_threads.h"
#include "common/ipc/ipc_msg_handler.h"
#include "common/ipc/ipc_packet.h"
#include "common/ipc/ipc_quality_monitor.h"
#include "common/ipc/ipc_query_responser.h"
#include "common/ipc/ipc_receiver.h"
#include "common/ipc/owned_handle.h"

namespace ipc {

// How long shutdown waits for the receive loop.
inline constexpr unsigned kReceiverStopWaitMs = 4000;

class IpcManager final {
 public:
  static IpcManager& Instance();
  IpcManager(const IpcManager&) = delete;
  IpcManager& operator=(const IpcManager&) = delete;

  ClientType OwnType() const { return own_type_.load(); }
  bool Stopped() const { return stopped_.load(std::memory_order_acquire); }
  IpcMsgHandler& MessageHandlers() { return *message_handlers_; }
  IpcQueryResponser& QueryResponser() { return *query_responser_; }
  IpcQualityMonitor& Statistics() { return *statistics_; }
  HandlerThreads& Threads() { return threads_; }

 private:
  friend void Init(ClientType own_type);
  friend void Shutdown();
  IpcManager();

  std::atomic<ClientType> own_type_{kClientUnknown};
  std::atomic<bool> stopped_{true};
  owned_handle inited_mutex_;
  std::shared_ptr<IpcMsgHandler> message_handlers_;
  std::shared_ptr<IpcQueryResponser> query_responser_;
  std::unique_ptr<IpcReceiver> receiver_;
  std::shared_ptr<IpcQualityMonitor> statistics_;
  HandlerThreads threads_;
  std::once_flag init_once_;
  std::once_flag shutdown_once_;
};

void Init(ClientType own_type);
void Shutdown();
// Puts the packet's text on the addressee's channel; `global` unset: chosen by readiness.
bool Send(const std::shared_ptr<IpcPacket>& packet, std::optional<bool> global = std::nullopt);
bool IsPeerReady(ClientType type, bool global);
// True when the packet is not for this process.
bool Filtered(const IpcPacket& packet);

}  // namespace ipc
