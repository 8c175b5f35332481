/*
 * Reads and writes the optional channel of a stop request, with JSON null standing for no channel.
 */
#include "common/ipc/query_stop_download.h"

#include "common/base/strict_json.h"

namespace ipc {

QueryStopDownload QueryStopDownload::FromJson(const nlohmann::json& json) {
  QueryStopDownload request;
  if (json.is_null()) return request;
  if (!json.is_object()) throw nlohmann::json::type_error::create(302, "QueryStopDownload must be an object", &json);
  // An object without the key gives the same empty request as null does, and other keys are
  // ignored.
  if (const auto it = json.find("channel_id"); it != json.end())
    request.channel_id = strict_json::ReadUint64(*it, strict_json::Bool::kRejected);
  return request;
}

nlohmann::json QueryRequestJson(const QueryStopDownload& request) {
  if (!request.channel_id) return nullptr;
  return {{"channel_id", *request.channel_id}};
}

}  // namespace ipc
