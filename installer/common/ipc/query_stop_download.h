// QueryStopDownload: the request of query 50001, by which a full install asks a download-only
// installer of the same channel to stop. On the wire it is {"channel_id": n} when the channel is
// set and JSON null otherwise. A plain value; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace ipc {

struct QueryStopDownload final {
  std::optional<std::uint64_t> channel_id;

  // Null, or an object whose optional "channel_id" is an unsigned 64-bit number. Throws the JSON
  // library's exception on anything else.
  static QueryStopDownload FromJson(const nlohmann::json& json);
};

// The request's JSON as the query carries it (found by IpcQuerier::Query through the argument).
nlohmann::json QueryRequestJson(const QueryStopDownload& request);

}  // namespace ipc
