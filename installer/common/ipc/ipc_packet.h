// The message between the product's processes, its defaults and its JSON form; its wire text is
// the compact JSON with sorted keys followed by one NUL byte. A packet is shared by the sender,
// the send and receive paths and its handler thread; only the send path changes it (the send
// time), from one thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/ipc/client_type.h"

namespace ipc {

inline constexpr std::int32_t kQueryMessageId = 9999;

struct IpcPacket {
  ClientType from = kClientUnknown;
  ClientType to = kClientUnknown;
  std::int32_t msg_id = 0;
  nlohmann::json data;
  std::optional<bool> uac = true;
  std::optional<bool> handle_self_ipc = false;
  std::optional<std::uint64_t> send_time_us;
  std::optional<std::string> unique_id;
  std::optional<std::uint64_t> from_process_id = 0;
  std::optional<std::uint64_t> to_process_id = 0;
  std::optional<std::string> response_channel;

  // A packet about to be filled from received text.
  IpcPacket() = default;
  // A packet to send: stamped with the elevation, the time, a new GUID and this process's id.
  IpcPacket(ClientType from, ClientType to, std::int32_t msg_id, const nlohmann::json& data, bool handle_self_ipc);
  // From the process's own type (set by ipc::Init; 0 before).
  static std::shared_ptr<IpcPacket> Make(ClientType to, std::int32_t msg_id, const nlohmann::json& data,
                                         bool handle_self_ipc);

  static nlohmann::json ToJson(const IpcPacket& packet);
  // Throws the JSON library's exception on a missing required key or a wrong type.
  static void FromJson(const nlohmann::json& json, IpcPacket& packet);
};

// The wire bytes of a JSON value (a packet, or a query's answer): compact JSON and one NUL.
std::string JsonWireText(const nlohmann::json& json);
std::string PacketWireText(const IpcPacket& packet);
// Whether this process runs elevated, found once per process.
bool ProcessElevatedOnce();
// Microseconds since 1970 by the system clock.
std::uint64_t NowMicroseconds();

}  // namespace ipc
