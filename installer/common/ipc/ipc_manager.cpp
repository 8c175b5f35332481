/*
 * Starts and stops messaging for the process, sends packets to other process types and decides
 * which received packets are meant for this one. Sending works only between Init, which clears the
 * stop flag, and Shutdown, which sets it again before it takes down the receiver, the handler
 * threads and the mutex in that order. A process announces itself through a named mutex, and Send
 * looks for the addressee's before it connects. Init and Shutdown each do their work once, so a
 * second Init after Shutdown does not start messaging again.
 */
#include "common/ipc/ipc_manager.h"

#include "common/ipc/kernel_sync.h"
#include "common/logger.h"
#include "common/text_util.h"

namespace ipc {

IpcManager::IpcManager()
    : message_handlers_(std::make_shared<IpcMsgHandler>()),
      query_responser_(std::make_shared<IpcQueryResponser>()),
      statistics_(std::make_shared<IpcQualityMonitor>()) {}

IpcManager& IpcManager::Instance() {
  // Never destroyed: any thread may still send through it while the process exits.
  static auto* manager = new IpcManager;
  return *manager;
}

void Init(ClientType own_type) {
  IpcManager& manager = IpcManager::Instance();
  std::call_once(manager.init_once_, [&] {
    // Set before the receiver starts: Filtered compares a packet's addressee with it and would
    // drop this process's messages while it was still 0.
    manager.own_type_.store(own_type);
    manager.stopped_.store(false, std::memory_order_release);
    manager.receiver_ = std::make_unique<IpcReceiver>();
    manager.receiver_->Start(own_type);
    const std::string name = InitedMutexName(own_type, ProcessElevatedOnce());
    // Comes after the receiver's start because peers take the mutex's existence as the sign that
    // they can send. TRUE makes the calling thread its owner, and Windows lets only the owner
    // release it, so Shutdown must run on the thread that ran Init.
    manager.inited_mutex_.reset(CreateMutexW(sync::security_attrs(), TRUE, Utf8ToWide(name).c_str()));
  });
}

void Shutdown() {
  IpcManager& manager = IpcManager::Instance();
  std::call_once(manager.shutdown_once_, [&] {
    manager.stopped_.store(true, std::memory_order_release);
    if (manager.receiver_) {
      manager.receiver_->Wake();
      manager.receiver_->WaitEnded(kReceiverStopWaitMs);
      manager.receiver_.reset();
    }
    // Handlers use the front end, which goes once messaging is shut down: none may outlive this.
    // No new one starts: the receive loop has ended.
    if (const std::size_t running = manager.threads_.Running(); running > 0) {
      LOG("ipc shutdown: waiting for {} handler threads", running);
    }
    manager.threads_.StopAndJoin();
    if (manager.inited_mutex_) {
      ReleaseMutex(manager.inited_mutex_.get());
      manager.inited_mutex_.reset();
    }
    // Saved after the join, so that sends made by handlers that were still running are counted.
    manager.statistics_->SaveSendStats();
    manager.statistics_->SaveRecvStats();
  });
}

bool IsPeerReady(ClientType type, bool global) {
  if (!TestsInitedMutex(type)) return true;
  HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, Utf8ToWide(InitedMutexName(type, global)).c_str());
  if (!mutex) return false;
  // Existence is the whole test, not ownership. An open handle would keep the mutex alive after
  // its owner had exited, and the peer would go on looking ready.
  CloseHandle(mutex);
  return true;
}

bool Send(const std::shared_ptr<IpcPacket>& packet, std::optional<bool> global) {
  if (!packet) return false;
  const std::string channel = ClientTypeName(packet->to);
  if (channel == kUnknownChannel) return false;
  IpcManager& manager = IpcManager::Instance();
  if (manager.Stopped()) return false;
  // With `global` unset, a tested type falls back to the session's namespace when its Global mutex
  // cannot be opened, and the next line then tests it there. A type that is not tested counts as
  // ready at once and so gets Global.
  const bool use_global = global ? *global : IsPeerReady(packet->to, true);
  if (!IsPeerReady(packet->to, use_global)) return false;
  channel_handle handle;
  handle.connect(channel, use_global, channel_handle::kSender);
  packet->send_time_us = NowMicroseconds();
  bool sent = false;
  try {
    const std::string text = PacketWireText(*packet);
    sent = handle.send(text.data(), text.size(), 0);
  } catch (const std::exception& error) {
    LOG("ipc send of msg {} failed: {}", packet->msg_id, error.what());
  }
  manager.Statistics().RecordSend({packet->from, packet->to, packet->msg_id}, sent);
  return sent;
}

bool Filtered(const IpcPacket& packet) {
  const IpcManager& manager = IpcManager::Instance();
  if (packet.to != manager.OwnType()) return true;  // Target client not matched.
  const std::uint64_t own_pid = GetCurrentProcessId();
  // Id 0 addresses every process of the type, while an unset id matches none: in process 40, ids 0
  // and 40 pass and 41 is dropped.
  if (!packet.to_process_id || (*packet.to_process_id != 0 && *packet.to_process_id != own_pid)) {
    return true;  // Target pid not matched.
  }
  if (!(packet.handle_self_ipc && *packet.handle_self_ipc) && packet.from_process_id.value_or(0) == own_pid) {
    return true;  // Skip self ipc message.
  }
  return false;
}

}  // namespace ipc
