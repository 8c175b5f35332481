// Send and receive counts per sender type, addressee type and message id, kept for the process
// and added at shutdown into the registry values "ipc_send_analysis" and "ipc_recv_analysis"
// under HKCU's product key. The send table is guarded by its mutex (any sending thread); the
// receive table is written by the receive task only and saved after it has ended.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace ipc {

struct IpcStatKey {
  std::int32_t from = 0;
  std::int32_t to = 0;
  std::int32_t msg_id = 0;

  bool operator==(const IpcStatKey&) const = default;
  static nlohmann::json ToJson(const IpcStatKey& key);
  static IpcStatKey FromJson(const nlohmann::json& json);
};

struct IpcStatKeyHash {
  std::size_t operator()(const IpcStatKey& key) const {
    const std::hash<std::int32_t> hash;
    return hash(key.from) ^ hash(key.to) ^ hash(key.msg_id);
  }
};

struct SendStats {
  std::uint64_t total = 0;
  std::uint64_t success = 0;
  static nlohmann::json ToJson(const SendStats& stats);
};

struct RecvStats {
  std::uint64_t total = 0;
  std::uint64_t avg_cost = 0;
  static nlohmann::json ToJson(const RecvStats& stats);
};

using SendStatsTable = std::unordered_map<IpcStatKey, SendStats, IpcStatKeyHash>;
using RecvStatsTable = std::unordered_map<IpcStatKey, RecvStats, IpcStatKeyHash>;

// Stored forms; a malformed document throws the JSON library's exception.
SendStatsTable SendStatsTableFromJson(const nlohmann::json& json);
RecvStatsTable RecvStatsTableFromJson(const nlohmann::json& json);
nlohmann::json SendStatsEntryToJson(const std::pair<const IpcStatKey, SendStats>& entry);
nlohmann::json RecvStatsEntryToJson(const std::pair<const IpcStatKey, RecvStats>& entry);

// Weighted average of two averages, without overflow; totals add up saturating.
RecvStats MergeRecvStats(const RecvStats& live, const RecvStats& stored);

class IpcQualityMonitor final {
 public:
  IpcQualityMonitor() = default;
  IpcQualityMonitor(const IpcQualityMonitor&) = delete;
  IpcQualityMonitor& operator=(const IpcQualityMonitor&) = delete;

  void RecordSend(const IpcStatKey& key, bool success);
  void RecordRecv(const IpcStatKey& key, std::uint64_t latency_us);

  void SaveSendStats();
  void SaveRecvStats();
  SendStatsTable LoadSendStats();
  RecvStatsTable LoadRecvStats();

  SendStatsTable SendTable() const;
  const RecvStatsTable& RecvTable() const { return recv_table_; }

 private:
  mutable std::mutex send_mutex_;
  SendStatsTable send_table_;
  RecvStatsTable recv_table_;
};

}  // namespace ipc
