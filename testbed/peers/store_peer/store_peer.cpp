// CorvaneStore.exe: the store client and the store's client library (process types 10001 and
// 20001) as one test double, for the installer's hand-over, installer-state messages and the
// environment-check watch. It is started by a test or by the installer itself, so it is driven
// by a script in the system root, <root>/store-peer/script.json (all keys optional):
//   "lifetime_ms"   how long it stays (default 20000); it also ends when the file
//                   <root>/store-peer/stop exists, when its root is gone, and once it received
//                   the packet "end_on_received" describes ({"msg_id", "data"} as "on_received")
//   "answer"        the answer to query 1 (default {"state": true, "webview_loaded": true});
//                   null: the query is not answered
//   "sends"         [{"at_ms", "msg_id", "data", "to" (default 10008), "ns" (default "Global")}]:
//                   packets sent that long after the start (50005, 50001, 50002, ...); with
//                   "until_delivered": true, sent again every 20 ms while nobody receives them.
//                   A send may also wait for the run: "on_received": {"msg_id", "data" (keys
//                   the packet's data must hold with these values)} until such a packet came in,
//                   "on_file": a name, until <root>/store-peer/<name> exists (a test's signal)
//   "heartbeat_ms"  sends 50005 {"result": 1} to 10008 at that interval until "heartbeat_until_ms"
// It records, one JSON line each, in <root>/store-peer/<pid>.jsonl: {"command_line"} first,
// {"ready": true} once it receives on all its channels, then {"received": packet, "channel": type,
// "ns"} for every packet on its channels and {"sent": packet, "ok"} for every packet it sent.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/channel_handle.h"
#include "common/ipc/client_type.h"
#include "common/ipc/ipc_manager.h"
#include "common/ipc/ipc_packet.h"
#include "common/text_util.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

fs::path PeerFolder() { return platform::SystemRoot::Get().Path() / "store-peer"; }

// The packets received so far, for sends that wait for one.
class Inbox final {
 public:
  void Add(const json& packet) {
    std::lock_guard lock(mutex_);
    packets_.push_back(packet);
  }
  // Whether a packet with the message id of `pattern` and every key of its "data" came in.
  bool Holds(const json& pattern) const {
    const int msg_id = pattern.value("msg_id", 0);
    const json data = pattern.value("data", json::object());
    std::lock_guard lock(mutex_);
    for (const json& packet : packets_) {
      if (packet.value("msg_id", 0) != msg_id) continue;
      const json& got = packet.contains("data") ? packet["data"] : json();
      bool all = true;
      for (const auto& [key, value] : data.items()) all = all && got.is_object() && got.contains(key) && got[key] == value;
      if (all) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<json> packets_;
};

class Record final {
 public:
  explicit Record(const fs::path& path) : out_(path, std::ios::app) {}
  void Line(const json& line) {
    std::lock_guard lock(mutex_);
    out_ << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ofstream out_;
};

json ReadScript() {
  std::ifstream in(PeerFolder() / "script.json");
  if (!in) return json::object();
  try {
    return json::parse(in);
  } catch (const json::exception&) {
    return json::object();
  }
}

void Answer(const ipc::IpcPacket& packet, const json& answer) {
  ipc::channel_handle reply;
  reply.connect(packet.response_channel.value_or(""), packet.uac.value_or(true), ipc::channel_handle::kSender);
  const std::string text = ipc::JsonWireText(answer);
  reply.send(text.data(), text.size(), 0);
}

// Receives on one channel until `running` goes false; counts itself in `connected` once it can.
void Listen(ipc::ClientType type, bool global, const json& script, std::atomic<bool>& running,
            std::atomic<int>& connected, Record& record, Inbox& inbox) {
  ipc::channel_handle channel;
  const bool ok = channel.connect(ipc::ClientTypeName(type), global, ipc::channel_handle::kReceiver);
  ++connected;
  if (!ok) {
    record.Line({{"connect_failed", type}, {"ns", global ? "Global" : "Local"}});
    return;
  }
  const json answer = script.contains("answer") ? script["answer"] : json{{"state", true}, {"webview_loaded", true}};
  while (running) {
    ipc::recv_buffer message = channel.recv(100);
    if (message.empty()) continue;
    ipc::IpcPacket packet;
    try {
      ipc::IpcPacket::FromJson(json::parse(message.text()), packet);
    } catch (const std::exception&) {
      record.Line({{"bad_packet", std::string(message.text())}});
      continue;
    }
    const json received = ipc::IpcPacket::ToJson(packet);
    record.Line({{"received", received}, {"channel", type}, {"ns", global ? "Global" : "Local"}});
    inbox.Add(received);
    if (packet.response_channel && !packet.response_channel->empty() && type == ipc::kClientAppStore &&
        packet.data.value("query_id", 0) == 1 && !answer.is_null()) {
      Answer(packet, answer);
    }
  }
}

bool Send(const json& fields, std::int32_t from, Record& record) {
  ipc::IpcPacket packet(static_cast<ipc::ClientType>(from),
                        static_cast<ipc::ClientType>(fields.value("to", static_cast<int>(ipc::kClientInstaller))),
                        fields.at("msg_id").get<std::int32_t>(), fields.value("data", json()), false);
  const bool global = fields.value("ns", std::string("Global")) == "Global";
  ipc::channel_handle channel;
  channel.connect(ipc::ClientTypeName(packet.to), global, ipc::channel_handle::kSender);
  const std::string text = ipc::PacketWireText(packet);
  const bool ok = channel.send(text.data(), text.size(), 0);
  record.Line({{"sent", ipc::IpcPacket::ToJson(packet)}, {"ok", ok}});
  return ok;
}

// Whether the run is where `send` waits for: its time since the start, a packet received, a file.
bool Due(const json& send, long long since_start_ms, const Inbox& inbox) {
  if (since_start_ms < send.value("at_ms", 0LL)) return false;
  if (send.contains("on_received") && !inbox.Holds(send["on_received"])) return false;
  return !send.contains("on_file") || fs::exists(PeerFolder() / send["on_file"].get<std::string>());
}

}  // namespace

int main() {
  const Clock::time_point start = Clock::now();
  fs::create_directories(PeerFolder());
  Record record(PeerFolder() / (std::to_string(GetCurrentProcessId()) + ".jsonl"));
  record.Line({{"command_line", WideToUtf8(GetCommandLineW())}});
  const json script = ReadScript();

  // Ready as both processes in both namespaces: senders look for these mutexes.
  std::vector<HANDLE> inited;
  for (ipc::ClientType type : {ipc::kClientAppStore, ipc::kClientDoruvAve}) {
    for (bool global : {true, false})
      inited.push_back(CreateMutexW(nullptr, TRUE, Utf8ToWide(ipc::InitedMutexName(type, global)).c_str()));
  }
  std::atomic<bool> running{true};
  std::atomic<int> connected{0};
  Inbox inbox;
  std::vector<std::thread> listeners;
  for (ipc::ClientType type : {ipc::kClientAppStore, ipc::kClientDoruvAve}) {
    for (bool global : {true, false})
      listeners.emplace_back([&, type, global] { Listen(type, global, script, running, connected, record, inbox); });
  }
  while (connected < static_cast<int>(listeners.size())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  record.Line({{"ready", true}});

  const auto since_start = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(); };
  std::vector<json> sends = script.value("sends", json::array()).get<std::vector<json>>();
  std::vector<bool> sent(sends.size(), false);
  const long long lifetime = script.value("lifetime_ms", 20000LL);
  const long long heartbeat = script.value("heartbeat_ms", 0LL);
  const long long heartbeat_until = script.value("heartbeat_until_ms", lifetime);
  long long next_heartbeat = heartbeat;
  const json end_on = script.value("end_on_received", json());
  const auto go_on = [&] {
    return since_start() < lifetime && fs::exists(PeerFolder()) && !fs::exists(PeerFolder() / "stop") &&
           !(end_on.is_object() && inbox.Holds(end_on));
  };
  while (go_on()) {
    for (std::size_t i = 0; i < sends.size(); ++i) {
      if (sent[i] || !Due(sends[i], since_start(), inbox)) continue;
      const bool ok = Send(sends[i], sends[i].value("from", static_cast<int>(ipc::kClientAppStore)), record);
      sent[i] = ok || !sends[i].value("until_delivered", false);
    }
    if (heartbeat > 0 && since_start() >= next_heartbeat && since_start() < heartbeat_until) {
      next_heartbeat += heartbeat;
      Send({{"msg_id", 50005}, {"data", {{"result", 1}}}}, ipc::kClientAppStore, record);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  running = false;
  for (std::thread& listener : listeners) listener.join();
  for (HANDLE handle : inited) {
    if (handle) CloseHandle(handle);
  }
  return 0;
}
