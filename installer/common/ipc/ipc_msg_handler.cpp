#include "common/ipc/ipc_msg_handler.h"

#include "common/ipc/ipc_manager.h"
#include "common/ipc/sender_check.h"
#include "common/base/logger.h"

namespace ipc {

bool IpcMsgHandler::Register(std::int32_t msg_id, Handler handler) {
  std::lock_guard lock(mutex_);
  return entries_.emplace(msg_id, Entry{msg_id, std::move(handler)}).second;
}

void IpcMsgHandler::Dispatch(const std::shared_ptr<IpcPacket>& packet) {
  if (Filtered(*packet)) return;
  const std::uint64_t sender = packet->from_process_id.value_or(0);
  const bool query = packet->response_channel && !packet->response_channel->empty();
  // Messages steer the install, so they must come from the product's installed programs; the
  // one query answered comes from another installer, which may have been started anywhere.
  if (!(query ? IsProductProcess(sender) : IsInstalledProductProcess(sender))) {
    LOG("ipc: dropped msg {} from type {}: process {} is not a running product program{}", packet->msg_id,
        static_cast<int>(packet->from), sender, query ? "" : " of the product's folders");
    return;
  }
  IpcManager& manager = IpcManager::Instance();
  if (query) {
    manager.QueryResponser().Dispatch(packet);
    return;
  }
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(packet->msg_id);
  if (found == entries_.end()) return;
  const Entry& entry = found->second;
  if (!manager.Threads().Start([&entry, packet] { entry.handler(packet); })) {
    LOG("ipc: dropped msg {}: too many handlers running", packet->msg_id);
  }
}

}  // namespace ipc
