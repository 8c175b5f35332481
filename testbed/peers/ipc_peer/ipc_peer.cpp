// Test double of the product's other processes on the shared-memory channels.
//   ipc-peer listen TYPE NS [ANSWERS]   joins TYPE's channel in NS ("Global" or "Local"), holds
//                                       the type's inited mutex there, prints "ready", then one
//                                       JSON line per packet received; a query whose id is a key
//                                       of the ANSWERS object is answered with that value.
//                                       Ends when its standard input closes.
//   ipc-peer send NS PACKET [CHANNEL]   sends the packet (JSON; "from_process_id" and
//                                       "send_time_us" are stamped) to its "to" type's channel,
//                                       or that of type CHANNEL, prints "sent 1" or "sent 0" and
//                                       stays until its standard input closes.
//   ipc-peer query TYPE TO QUERY_ID DATA TIMEOUT_MS
//                                       asks as TYPE and prints {"code":..,"reply":..}.
// Run it under a product program's name (a copy named "CorvaneStore.exe") for receivers that
// check their senders. A wrong argument gets the usage on standard error and exit code 2.
#include <windows.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/ipc/channel_handle.h"
#include "common/ipc/client_type.h"
#include "common/ipc/ipc_manager.h"
#include "common/ipc/ipc_packet.h"
#include "common/ipc/ipc_query.h"
#include "common/text_util.h"

namespace {

int Usage() {
  std::fputs(
      "usage: ipc-peer listen TYPE NS [ANSWERS]\n"
      "       ipc-peer send NS PACKET [CHANNEL]\n"
      "       ipc-peer query TYPE TO QUERY_ID DATA TIMEOUT_MS\n"
      "  TYPE, TO, CHANNEL: process type numbers (20001, ...); NS: Global or Local;\n"
      "  ANSWERS, PACKET, DATA: JSON\n",
      stderr);
  return 2;
}

// A whole number from 0 to 2^31 - 1, else a note on standard error.
std::optional<int> Number(const std::string& text, const char* name) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc() && end == text.data() + text.size() && value >= 0) return value;
  std::fprintf(stderr, "ipc-peer: %s must be a whole number, not \"%s\"\n", name, text.c_str());
  return std::nullopt;
}

// true for "Global", false for "Local".
std::optional<bool> Namespace(const std::string& text) {
  if (text == "Global" || text == "Local") return text == "Global";
  std::fprintf(stderr, "ipc-peer: NS must be Global or Local, not \"%s\"\n", text.c_str());
  return std::nullopt;
}

std::optional<nlohmann::json> Json(const std::string& text, const char* name) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) return value;
  std::fprintf(stderr, "ipc-peer: %s is not valid JSON: %s\n", name, text.c_str());
  return std::nullopt;
}

void Answer(const ipc::IpcPacket& packet, const nlohmann::json& answers) {
  const auto id = packet.data.find("query_id");
  if (id == packet.data.end() || !id->is_number()) return;
  const auto answer = answers.find(std::to_string(id->get<long long>()));
  if (answer == answers.end()) return;
  ipc::channel_handle reply;
  reply.connect(packet.response_channel.value_or(""), packet.uac.value_or(true), ipc::channel_handle::kSender);
  const std::string text = ipc::JsonWireText(*answer);
  reply.send(text.data(), text.size(), 0);
}

int Listen(ipc::ClientType type, bool global, const nlohmann::json& answers) {
  HANDLE inited = CreateMutexW(nullptr, TRUE, Utf8ToWide(ipc::InitedMutexName(type, global)).c_str());
  ipc::channel_handle channel;
  if (!channel.connect(ipc::ClientTypeName(type), global, ipc::channel_handle::kReceiver)) {
    std::printf("connect failed\n");
    return 2;
  }
  std::atomic<bool> input_open{true};
  std::thread input([&] {
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    input_open = false;
    channel.quit_waiting();
  });
  std::printf("ready\n");
  while (input_open) {
    ipc::recv_buffer message = channel.recv(200);
    if (message.empty()) continue;
    const std::string_view text = message.text();
    ipc::IpcPacket packet;
    try {
      ipc::IpcPacket::FromJson(nlohmann::json::parse(text), packet);
    } catch (const std::exception&) {
      std::printf("{\"bad_packet\":%s}\n", nlohmann::json(text).dump().c_str());
      continue;
    }
    std::printf("%s\n", ipc::IpcPacket::ToJson(packet).dump().c_str());
    if (packet.response_channel && !packet.response_channel->empty()) Answer(packet, answers);
  }
  input.join();
  if (inited) CloseHandle(inited);
  return 0;
}

int Send(bool global, const nlohmann::json& fields, std::optional<int> channel_type) {
  ipc::IpcPacket packet;
  ipc::IpcPacket::FromJson(fields, packet);
  packet.from_process_id = GetCurrentProcessId();
  packet.send_time_us = ipc::NowMicroseconds();
  ipc::channel_handle channel;
  channel.connect(ipc::ClientTypeName(channel_type ? static_cast<ipc::ClientType>(*channel_type) : packet.to), global, ipc::channel_handle::kSender);
  const std::string text = ipc::PacketWireText(packet);
  std::printf("sent %d\n", channel.send(text.data(), text.size(), 0) ? 1 : 0);
  // Stay alive until told: receivers act only on packets from running product programs.
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}

int Query(ipc::ClientType type, ipc::ClientType to, int query_id, const nlohmann::json& data, std::uint64_t timeout) {
  ipc::Init(type);
  const ipc::QueryResult result = ipc::SyncQuery(to, static_cast<ipc::QueryId>(query_id), data, timeout);
  std::printf("%s\n", nlohmann::json{{"code", result.code}, {"reply", result.reply}}.dump().c_str());
  ipc::Shutdown();
  return 0;
}

int Run(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args[0];
  const auto optional = [&](std::size_t index) { return args.size() > index ? std::optional(args[index]) : std::nullopt; };
  if (command == "listen" && (args.size() == 3 || args.size() == 4)) {
    const auto type = Number(args[1], "TYPE");
    const auto ns = Namespace(args[2]);
    const auto answers = Json(optional(3).value_or("{}"), "ANSWERS");
    if (!type || !ns || !answers) return Usage();
    return Listen(static_cast<ipc::ClientType>(*type), *ns, *answers);
  }
  if (command == "send" && (args.size() == 3 || args.size() == 4)) {
    const auto ns = Namespace(args[1]);
    const auto packet = Json(args[2], "PACKET");
    const auto channel = args.size() == 4 ? Number(args[3], "CHANNEL") : std::nullopt;
    if (!ns || !packet || (args.size() == 4 && !channel)) return Usage();
    return Send(*ns, *packet, channel);
  }
  if (command == "query" && args.size() == 6) {
    const auto type = Number(args[1], "TYPE");
    const auto to = Number(args[2], "TO");
    const auto query_id = Number(args[3], "QUERY_ID");
    const auto data = Json(args[4], "DATA");
    const auto timeout = Number(args[5], "TIMEOUT_MS");
    if (!type || !to || !query_id || !data || !timeout) return Usage();
    return Query(static_cast<ipc::ClientType>(*type), static_cast<ipc::ClientType>(*to), *query_id,
                 *data, static_cast<std::uint64_t>(*timeout));
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    return Run({argv + 1, argv + argc});
  } catch (const std::exception& error) {  // a packet whose fields have the wrong types, say
    std::fprintf(stderr, "ipc-peer: %s\n", error.what());
    return 1;
  }
}
