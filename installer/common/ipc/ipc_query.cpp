/*
 * Sends one request packet and blocks the caller until an answer arrives on a reply channel made
 * for that query alone. The packet carries the channel's name and this process's elevation, which
 * the answering side needs to open the same channel. The wait ends on an answer, on the timeout or
 * once the manager has stopped.
 */
#include "common/ipc/ipc_query.h"

#include "common/process/account_helper.h"
#include "common/base/file_helper.h"
#include "common/identity/guid.h"
#include "common/ipc/channel_handle.h"
#include "common/ipc/ipc_manager.h"
#include "common/ipc/ipc_packet.h"
#include "common/base/strict_json.h"
#include "common/base/text_util.h"

namespace ipc {
namespace {

std::uint64_t NowMilliseconds() { return NowMicroseconds() / 1000; }

}  // namespace

std::string MakeResponseChannelName() {
  static const std::string program = WideToUtf8(GetExeFileName());
  return program + "-" + NewGuidString();
}

QueryResult SyncQuery(ClientType to, QueryId query_id, const nlohmann::json& request, std::uint64_t timeout_ms,
                      std::optional<bool> global) {
  IpcManager& manager = IpcManager::Instance();
  auto packet = std::make_shared<IpcPacket>(manager.OwnType(), to, kQueryMessageId,
                                            QueryRequest::ToJson({query_id, request}), false);
  packet->response_channel = MakeResponseChannelName();
  packet->uac = IsProcessElevated();
  if (manager.Stopped()) return {QueryResult::kStopped, nullptr};

  channel_handle reply;
  // Connected before the send, so that the receiver is already in place when a quick answer comes.
  reply.connect(*packet->response_channel, *packet->uac, channel_handle::kReceiver);
  if (!Send(packet, global)) return {QueryResult::kNotSent, nullptr};
  const std::uint64_t start = NowMilliseconds();
  for (;;) {
    recv_buffer message = reply.recv(1000);
    if (manager.Stopped()) return {QueryResult::kStopped, nullptr};
    if (message.empty()) {
      // Looked at only after an empty receive, so the call can outlast timeout_ms: with 1500 and
      // receives that each wait 1000 ms, it returns after about 2000.
      if (NowMilliseconds() > start + timeout_ms) return {QueryResult::kTimedOut, nullptr};
      continue;
    }
    nlohmann::json answer = strict_json::TryParse(message.text());
    // Text that does not parse is passed over and the wait goes on.
    if (answer.is_discarded()) continue;
    return {QueryResult::kAnswered, std::move(answer)};
  }
}

}  // namespace ipc
