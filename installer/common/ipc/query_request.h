// The body of a query packet: the query id and the request proper. A value type.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

namespace ipc {

// Query ids: a number space of their own beside the message ids.
enum QueryId : std::int32_t {
  kQueryStoreWebViewState = 1,
  kQueryStopDownload = 50001,
  kQueryNormalModeNotice = 70001,
};

struct QueryRequest {
  QueryId query_id = static_cast<QueryId>(0);
  nlohmann::json data;

  static nlohmann::json ToJson(const QueryRequest& request);
  // Throws the JSON library's exception when a key is missing or "query_id" is not a number.
  static QueryRequest FromJson(const nlohmann::json& json);
};

}  // namespace ipc
