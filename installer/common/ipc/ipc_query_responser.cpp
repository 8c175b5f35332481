/*
 * Finds the handler of a received query and runs it on another thread, so that a slow handler does
 * not hold up the receive loop. The answer goes back over the channel named in the packet.
 */
#include "common/ipc/ipc_query_responser.h"

#include "common/ipc/channel_handle.h"
#include "common/ipc/ipc_manager.h"
#include "common/base/logger.h"

namespace ipc {

bool IpcQueryResponser::Register(std::int32_t query_id, Handler handler) {
  std::lock_guard lock(mutex_);
  // The first handler of an id stays; registering the id again changes nothing and returns false.
  return entries_.emplace(query_id, Entry{query_id, std::move(handler)}).second;
}

void IpcQueryResponser::Dispatch(const std::shared_ptr<IpcPacket>& packet) {
  QueryRequest request;
  try {
    request = QueryRequest::FromJson(packet->data);
  } catch (const std::exception& error) {
    LOG("ipc: dropped a query without a valid request: {}", error.what());
    return;
  }
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(request.query_id);
  // An unknown id gets no answer, so the asker waits out its timeout.
  if (found == entries_.end()) return;
  const Entry& entry = found->second;
  // The entry is used by reference after the lock is gone: map nodes do not move on later inserts,
  // and no entry is ever erased. Packet and request are copied into the task.
  if (!IpcManager::Instance().Threads().Start([&entry, packet, request] { Answer(entry, packet, request); })) {
    LOG("ipc: dropped query {}: too many answers running", static_cast<int>(request.query_id));
  }
}

void IpcQueryResponser::Answer(const Entry& entry, const std::shared_ptr<IpcPacket>& packet,
                               const QueryRequest& request) {
  channel_handle reply;
  reply.connect(packet->response_channel.value_or(""), packet->uac.value_or(true), channel_handle::kSender);
  if (IpcManager::Instance().Stopped()) return;
  const std::string text = JsonWireText(entry.handler(request.data));
  reply.send(text.data(), text.size(), 0);
}

}  // namespace ipc
