/*
 * Counts sends and receives per sender, addressee and message id, and carries the totals from one
 * run to the next in two registry values of the current user. During the run the Record methods
 * change only the tables in memory. Saving takes the stored table out of the registry, merges it
 * into the live one and writes the sum back. Sends add up as plain counters, whereas receives keep
 * a count and an average latency, which have to be merged by weight.
 */
#include "common/ipc/ipc_quality_monitor.h"

#include <windows.h>

#include <limits>
#include <string>

#include "common/ipc/required_number.h"
#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"
#include "common/base/strict_json.h"
#include "common/base/text_util.h"

namespace ipc {
namespace {

constexpr wchar_t kSendValue[] = L"ipc_send_analysis";
constexpr wchar_t kRecvValue[] = L"ipc_recv_analysis";

std::wstring ProductKey() { return MultiInst::GetInstance().GetRegistryKey(static_cast<ComponentType>(0)); }

// Compares before adding, since the sum itself would wrap: for max - 1 and 3, max - 1 is above max
// - 3, so the result is max.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Reads the stored value and removes it; an unreadable value is an empty table.
template <typename Table>
Table LoadAndDelete(const wchar_t* value_name, Table (*from_json)(const nlohmann::json&)) {
  const std::wstring key = ProductKey();
  // The default text is no JSON array, so a missing value ends as an empty table like an
  // unreadable one.
  const std::wstring text = registry::ReadString(HKEY_CURRENT_USER, key, value_name, L"DEFAULT_VALUE");
  Table table;
  try {
    table = from_json(strict_json::Parse(WideToUtf8(text)));
  } catch (const std::exception&) {
    table.clear();
  }
  HKEY opened = nullptr;
  // Deleted whether or not it could be read, so a damaged value is not met again at the next save.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, &opened) == ERROR_SUCCESS) {
    RegDeleteValueW(opened, value_name);
    RegCloseKey(opened);
  }
  return table;
}

template <typename Table, typename EntryToJson>
void Store(const wchar_t* value_name, const Table& table, EntryToJson entry_to_json) {
  // Made an array from the start, so that an empty table is stored as "[]"; a plain json value
  // would be written as null, which StatsTableFromJson refuses.
  nlohmann::json stored = nlohmann::json::array();
  for (const auto& entry : table) stored.push_back(entry_to_json(entry));
  registry::WriteString(HKEY_CURRENT_USER, ProductKey(), value_name, Utf8ToWide(stored.dump()));
}

// A table stored as [[key, counts], ...]; `read_counts` reads one entry's counts.
template <typename Table, typename ReadCounts>
Table StatsTableFromJson(const nlohmann::json& json, ReadCounts read_counts) {
  if (!json.is_array()) throw nlohmann::json::type_error::create(302, "array expected", &json);
  Table table;
  for (const auto& element : json) {
    if (!element.is_array()) throw nlohmann::json::type_error::create(302, "array expected", &element);
    const IpcStatKey key = IpcStatKey::FromJson(element.at(0));
    // The first of two entries with the same key wins. An entry with fewer than two elements makes
    // at() throw, and LoadAndDelete then drops the whole table, not just that entry.
    table.emplace(key, read_counts(element.at(1)));
  }
  return table;
}

}  // namespace

nlohmann::json IpcStatKey::ToJson(const IpcStatKey& key) {
  return {{"from", key.from}, {"to", key.to}, {"msg_id", key.msg_id}};
}

IpcStatKey IpcStatKey::FromJson(const nlohmann::json& json) {
  return {static_cast<std::int32_t>(RequiredNumber(json, "from")),
          static_cast<std::int32_t>(RequiredNumber(json, "to")),
          static_cast<std::int32_t>(RequiredNumber(json, "msg_id"))};
}

nlohmann::json SendStats::ToJson(const SendStats& stats) { return {{"total", stats.total}, {"success", stats.success}}; }

nlohmann::json RecvStats::ToJson(const RecvStats& stats) {
  return {{"total", stats.total}, {"avg_cost", static_cast<std::int64_t>(stats.avg_cost)}};
}

SendStatsTable SendStatsTableFromJson(const nlohmann::json& json) {
  return StatsTableFromJson<SendStatsTable>(json, [](const nlohmann::json& counts) {
    return SendStats{static_cast<std::uint64_t>(RequiredNumber(counts, "total")),
                     static_cast<std::uint64_t>(RequiredNumber(counts, "success"))};
  });
}

RecvStatsTable RecvStatsTableFromJson(const nlohmann::json& json) {
  return StatsTableFromJson<RecvStatsTable>(json, [](const nlohmann::json& counts) {
    const std::int64_t average = RequiredNumber(counts, "avg_cost");
    // A negative average counts as 0; cast to unsigned, -1 would become the largest 64-bit number
    // and swamp each later merge.
    return RecvStats{static_cast<std::uint64_t>(RequiredNumber(counts, "total")),
                     static_cast<std::uint64_t>(average < 0 ? 0 : average)};
  });
}

nlohmann::json SendStatsEntryToJson(const std::pair<const IpcStatKey, SendStats>& entry) {
  return nlohmann::json::array({IpcStatKey::ToJson(entry.first), SendStats::ToJson(entry.second)});
}

nlohmann::json RecvStatsEntryToJson(const std::pair<const IpcStatKey, RecvStats>& entry) {
  return nlohmann::json::array({IpcStatKey::ToJson(entry.first), RecvStats::ToJson(entry.second)});
}

// Weights each average by its count: 1 receive at 500 and 3 at 100 give (500 + 300) / 4 = 200. The
// products are taken in 128 bits because a count times microseconds can exceed 64, and the
// division cuts off the fraction. Two empty sides give 0 instead of a division by zero.
RecvStats MergeRecvStats(const RecvStats& live, const RecvStats& stored) {
  using wide = unsigned __int128;
  const wide total = wide{live.total} + stored.total;
  RecvStats merged;
  merged.total = SaturatingAdd(live.total, stored.total);
  merged.avg_cost = total == 0 ? 0
                               : static_cast<std::uint64_t>((wide{live.total} * live.avg_cost +
                                                             wide{stored.total} * stored.avg_cost) /
                                                            total);
  return merged;
}

void IpcQualityMonitor::RecordSend(const IpcStatKey& key, bool success) {
  std::lock_guard lock(send_mutex_);
  SendStats& stats = send_table_[key];
  stats.total = SaturatingAdd(stats.total, 1);
  if (success) stats.success = SaturatingAdd(stats.success, 1);
}

void IpcQualityMonitor::RecordRecv(const IpcStatKey& key, std::uint64_t latency_us) {
  RecvStats& stats = recv_table_[key];
  // The new packet is merged as a table entry of one receive. A key seen for the first time starts
  // at total 0, which has no weight, so its average becomes this latency.
  stats = MergeRecvStats(RecvStats{1, latency_us}, stats);
}

SendStatsTable IpcQualityMonitor::LoadSendStats() { return LoadAndDelete<SendStatsTable>(kSendValue, &SendStatsTableFromJson); }

RecvStatsTable IpcQualityMonitor::LoadRecvStats() { return LoadAndDelete<RecvStatsTable>(kRecvValue, &RecvStatsTableFromJson); }

// Meant to run once per process, as Shutdown does: the merged totals stay in the live table, so a
// second call would read back what the first wrote and add it again. The mutex is held throughout
// and is not recursive, so LoadSendStats must not lock it, and RecordSend waits until the registry
// is written.
void IpcQualityMonitor::SaveSendStats() {
  std::lock_guard lock(send_mutex_);
  for (const auto& [key, stored] : LoadSendStats()) {
    SendStats& live = send_table_[key];
    live.total = SaturatingAdd(live.total, stored.total);
    live.success = SaturatingAdd(live.success, stored.success);
  }
  Store(kSendValue, send_table_, SendStatsEntryToJson);
}

// Takes no lock, and neither does RecordRecv, so the two must not overlap. As with the sends, a
// second call would count the stored receives twice.
void IpcQualityMonitor::SaveRecvStats() {
  for (const auto& [key, stored] : LoadRecvStats()) {
    RecvStats& live = recv_table_[key];
    live = MergeRecvStats(live, stored);
  }
  Store(kRecvValue, recv_table_, RecvStatsEntryToJson);
}

// Returns a copy made under the lock, so the caller can walk it while sends go on. Totals of
// earlier runs are in it only after SaveSendStats has merged them.
SendStatsTable IpcQualityMonitor::SendTable() const {
  std::lock_guard lock(send_mutex_);
  return send_table_;
}

}  // namespace ipc
