// The query handlers of this process (query id to a handler from request JSON to answer JSON),
// insert-only, and the answering of a received query on a thread of its own over the asker's
// private reply channel. Dispatch runs on the receive task; any thread may register.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "common/ipc/ipc_packet.h"
#include "common/ipc/query_request.h"

namespace ipc {

class IpcQueryResponser final {
 public:
  using Handler = std::function<nlohmann::json(const nlohmann::json&)>;
  struct Entry {
    std::int32_t id = 0;
    Handler handler;
  };

  IpcQueryResponser() = default;
  IpcQueryResponser(const IpcQueryResponser&) = delete;
  IpcQueryResponser& operator=(const IpcQueryResponser&) = delete;

  bool Register(std::int32_t query_id, Handler handler);
  void Dispatch(const std::shared_ptr<IpcPacket>& packet);
  // Runs the handler and sends its answer on the packet's reply channel.
  static void Answer(const Entry& entry, const std::shared_ptr<IpcPacket>& packet, const QueryRequest& request);

 private:
  std::mutex mutex_;
  std::map<std::int32_t, Entry> entries_;
};

}  // namespace ipc
