// Handler tables of the messaging layer: message id (or query id) to a handler, insert-only so
// an entry stays valid for the process. Dispatch runs on the receive task; each handler runs on
// a thread of its own outside the table's mutex. Any thread may register.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "common/ipc/ipc_packet.h"

namespace ipc {

class IpcMsgHandler final {
 public:
  using Handler = std::function<bool(std::shared_ptr<IpcPacket>)>;
  struct Entry {
    std::int32_t id = 0;
    Handler handler;
  };

  IpcMsgHandler() = default;
  IpcMsgHandler(const IpcMsgHandler&) = delete;
  IpcMsgHandler& operator=(const IpcMsgHandler&) = delete;

  // False when the id has a handler already (which stays).
  bool Register(std::int32_t msg_id, Handler handler);
  // Filters the packet, checks its sender, and hands it to a query answer or a handler thread.
  void Dispatch(const std::shared_ptr<IpcPacket>& packet);

 private:
  std::mutex mutex_;
  std::map<std::int32_t, Entry> entries_;
};

}  // namespace ipc
