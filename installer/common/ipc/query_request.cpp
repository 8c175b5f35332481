#include "common/ipc/query_request.h"

namespace ipc {

nlohmann::json QueryRequest::ToJson(const QueryRequest& request) {
  return {{"query_id", static_cast<std::int32_t>(request.query_id)}, {"data", request.data}};
}

QueryRequest QueryRequest::FromJson(const nlohmann::json& json) {
  const nlohmann::json& id = json.at("query_id");
  if (!id.is_number()) throw nlohmann::json::type_error::create(302, "type must be number for query_id", &id);
  QueryRequest request;
  request.query_id = static_cast<QueryId>(id.is_number_float() ? static_cast<std::int32_t>(id.get<double>())
                                                                : static_cast<std::int32_t>(id.get<std::int64_t>()));
  request.data = json.at("data");
  return request;
}

}  // namespace ipc
