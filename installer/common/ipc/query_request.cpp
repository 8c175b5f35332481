/*
 * Converts a query's id and payload to and from the packet body's JSON object.
 */
#include "common/ipc/query_request.h"

#include "common/ipc/required_number.h"

namespace ipc {

nlohmann::json QueryRequest::ToJson(const QueryRequest& request) {
  return {{"query_id", static_cast<std::int32_t>(request.query_id)}, {"data", request.data}};
}

QueryRequest QueryRequest::FromJson(const nlohmann::json& json) {
  QueryRequest request;
  // An id outside the enum is kept as it is; the handler lookup decides whether it is known.
  request.query_id = static_cast<QueryId>(static_cast<std::int32_t>(RequiredNumber(json, "query_id")));
  request.data = json.at("data");
  return request;
}

}  // namespace ipc
