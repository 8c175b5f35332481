/*
 * Runs the receive loop on a task of its own: each record is parsed into a packet, counted in the
 * statistics and dispatched to the message handlers. To end the loop early, set the manager's stop
 * flag first and then call Wake; a wake without the flag only makes it wait again.
 */
#include "common/ipc/ipc_receiver.h"

#include <chrono>
#include <exception>

#include "common/ipc/ipc_manager.h"
#include "common/base/logger.h"
#include "common/base/strict_json.h"

namespace ipc {

IpcReceiver::~IpcReceiver() {
  if (task_.valid()) task_.wait();
  channel_.disconnect();
}

void IpcReceiver::Start(ClientType own_type) {
  const std::string name = ClientTypeName(own_type);
  // With no task started, WaitEnded returns true at once and the destructor has nothing to wait
  // for.
  if (name == kUnknownChannel) return;
  channel_.connect(name, ProcessElevatedOnce(), channel_handle::kReceiver);
  task_ = std::async(std::launch::async, [this] { Run(); });
}

void IpcReceiver::Run() {
  IpcManager& manager = IpcManager::Instance();
  for (;;) {
    recv_buffer message = channel_.recv(2000);
    if (manager.Stopped()) return;
    if (message.empty()) continue;
    // Nothing a peer writes may end the loop: a bad record is logged and dropped.
    try {
      auto packet = std::make_shared<IpcPacket>();
      IpcPacket::FromJson(strict_json::Parse(message.text()), *packet);
      // The packet is complete, so the raw buffer is let go before the handlers run.
      message = recv_buffer();
      const std::uint64_t now = NowMicroseconds();
      const std::uint64_t sent = packet->send_time_us.value_or(now);
      // A missing send time counts as zero latency, and so does one ahead of this clock: sent 105
      // at now 100 would wrap around in unsigned arithmetic.
      manager.Statistics().RecordRecv({packet->from, packet->to, packet->msg_id}, sent < now ? now - sent : 0);
      manager.MessageHandlers().Dispatch(packet);
    } catch (const std::exception& error) {
      LOG("ipc: dropped a received message: {}", error.what());
    } catch (...) {
      LOG("ipc: dropped a received message");
    }
  }
}

void IpcReceiver::Wake() { channel_.quit_waiting(); }

bool IpcReceiver::WaitEnded(unsigned timeout_ms) {
  return !task_.valid() || task_.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready;
}

}  // namespace ipc
