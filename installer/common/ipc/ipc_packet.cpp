/*
 * Builds the packets this process sends and converts packets to and from JSON and wire text. A
 * packet to send gets its sender data in the constructor; a received one starts from the struct's
 * defaults, and FromJson overwrites what the text contains. The four required keys must be
 * present, while an optional key may be missing in either direction. The elevation found here also
 * decides in which namespace Init creates the inited mutex.
 */
#include "common/ipc/ipc_packet.h"

#include <windows.h>

#include "common/process/account_helper.h"
#include "common/base/clock_ticks.h"
#include "common/identity/guid.h"
#include "common/ipc/ipc_manager.h"
#include "common/ipc/required_number.h"

namespace ipc {
namespace {

// A number of any JSON kind, cut to 32 bits as the peers write them.
std::int32_t ReadInt32(const nlohmann::json& json, const char* key) {
  return static_cast<std::int32_t>(RequiredNumber(json, key));
}

template <typename T>
void ReadOptional(const nlohmann::json& json, const char* key, std::optional<T>& member) {
  // A missing key leaves the member as it was, so a fresh packet keeps its default: without
  // "to_process_id" it stays 0, which Filtered accepts in any process of the type. A key that is
  // present with null is refused by the type checks below.
  const auto found = json.find(key);
  if (found == json.end()) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (!found->is_boolean()) throw nlohmann::json::type_error::create(302, std::string("bool expected: ") + key, &*found);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!found->is_string()) throw nlohmann::json::type_error::create(302, std::string("string expected: ") + key, &*found);
  } else {
    if (!found->is_number()) throw nlohmann::json::type_error::create(302, std::string("number expected: ") + key, &*found);
  }
  member = found->get<T>();
}

}  // namespace

bool ProcessElevatedOnce() {
  static const bool elevated = IsProcessElevated();
  return elevated;
}

// Ten ticks make one microsecond, and the rest is cut off: 12345 ticks give 1234.
std::uint64_t NowMicroseconds() { return static_cast<std::uint64_t>(clock_ticks::UnixTicks() / 10); }

// The process id 0 at the end addresses every process of the type; a sender that wants one process
// sets it afterwards. The time is provisional, since Send stamps the packet again.
IpcPacket::IpcPacket(ClientType from, ClientType to, std::int32_t msg_id, const nlohmann::json& data,
                     bool handle_self_ipc)
    : from(from),
      to(to),
      msg_id(msg_id),
      data(data),
      uac(ProcessElevatedOnce()),
      handle_self_ipc(handle_self_ipc),
      send_time_us(NowMicroseconds()),
      unique_id(NewGuidString()),
      from_process_id(GetCurrentProcessId()),
      to_process_id(0) {}

std::shared_ptr<IpcPacket> IpcPacket::Make(ClientType to, std::int32_t msg_id, const nlohmann::json& data,
                                           bool handle_self_ipc) {
  return std::make_shared<IpcPacket>(IpcManager::Instance().OwnType(), to, msg_id, data, handle_self_ipc);
}

nlohmann::json IpcPacket::ToJson(const IpcPacket& packet) {
  nlohmann::json json = {{"from", static_cast<std::int32_t>(packet.from)},
                         {"to", static_cast<std::int32_t>(packet.to)},
                         {"msg_id", packet.msg_id},
                         {"data", packet.data}};
  // An unset member is left out, not written as null, because ReadOptional throws on null.
  if (packet.uac) json["uac"] = *packet.uac;
  if (packet.handle_self_ipc) json["handle_self_ipc"] = *packet.handle_self_ipc;
  if (packet.send_time_us) json["send_time_us"] = *packet.send_time_us;
  if (packet.from_process_id) json["from_process_id"] = *packet.from_process_id;
  if (packet.to_process_id) json["to_process_id"] = *packet.to_process_id;
  if (packet.unique_id) json["unique_id"] = *packet.unique_id;
  if (packet.response_channel) json["response_channel"] = *packet.response_channel;
  return json;
}

// Pass a fresh packet and discard it when this throws: fields read before the bad key are already
// overwritten, and values of an earlier message would survive where an optional key is missing.
void IpcPacket::FromJson(const nlohmann::json& json, IpcPacket& packet) {
  packet.from = static_cast<ClientType>(ReadInt32(json, "from"));
  packet.to = static_cast<ClientType>(ReadInt32(json, "to"));
  packet.msg_id = ReadInt32(json, "msg_id");
  packet.data = json.at("data");
  ReadOptional(json, "uac", packet.uac);
  ReadOptional(json, "handle_self_ipc", packet.handle_self_ipc);
  ReadOptional(json, "send_time_us", packet.send_time_us);
  ReadOptional(json, "from_process_id", packet.from_process_id);
  ReadOptional(json, "to_process_id", packet.to_process_id);
  ReadOptional(json, "unique_id", packet.unique_id);
  ReadOptional(json, "response_channel", packet.response_channel);
}

std::string JsonWireText(const nlohmann::json& json) {
  // With the replace handler, bytes that are not valid UTF-8 become the replacement character; the
  // default handler would throw and the message would not be sent.
  std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Part of the string's size, so Send transmits it too: an empty object makes 3 bytes.
  text.push_back('\0');
  return text;
}

std::string PacketWireText(const IpcPacket& packet) { return JsonWireText(IpcPacket::ToJson(packet)); }

}  // namespace ipc
