#include "common/ipc/ipc_query.h"

#include <windows.h>

#include <chrono>
#include <cstring>

#include "common/account_helper.h"
#include "common/guid.h"
#include "common/ipc/channel_handle.h"
#include "common/ipc/ipc_manager.h"
#include "common/ipc/ipc_packet.h"
#include "common/text_util.h"

namespace ipc {
namespace {

std::uint64_t NowMilliseconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string ProgramFileName() {
  wchar_t path[MAX_PATH * 4] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  const std::wstring full(path, length);
  const auto slash = full.find_last_of(L"\\/");
  return WideToUtf8(slash == std::wstring::npos ? full : full.substr(slash + 1));
}

}  // namespace

std::string MakeResponseChannelName() { return ProgramFileName() + "-" + NewGuidString(); }

QueryResult SyncQuery(ClientType to, QueryId query_id, const nlohmann::json& request, std::uint64_t timeout_ms,
                      std::optional<bool> global) {
  IpcManager& manager = IpcManager::Instance();
  auto packet = std::make_shared<IpcPacket>(manager.OwnType(), to, kQueryMessageId,
                                            QueryRequest::ToJson({query_id, request}), false);
  packet->response_channel = MakeResponseChannelName();
  packet->uac = IsProcessElevated();
  if (manager.Stopped()) return {QueryResult::kStopped, nullptr};

  channel_handle reply;
  reply.connect(*packet->response_channel, *packet->uac, channel_handle::kReceiver);
  if (!Send(packet, global)) return {QueryResult::kNotSent, nullptr};
  const std::uint64_t start = NowMilliseconds();
  for (;;) {
    recv_buffer message = reply.recv(1000);
    if (manager.Stopped()) return {QueryResult::kStopped, nullptr};
    if (message.empty()) {
      if (NowMilliseconds() > start + timeout_ms) return {QueryResult::kTimedOut, nullptr};
      continue;
    }
    const auto* bytes = reinterpret_cast<const char*>(message.data());
    const auto* end = static_cast<const char*>(std::memchr(bytes, '\0', message.size()));
    const std::string_view text(bytes, end ? static_cast<std::size_t>(end - bytes) : message.size());
    nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
    if (answer.is_discarded()) continue;
    return {QueryResult::kAnswered, std::move(answer)};
  }
}

}  // namespace ipc
