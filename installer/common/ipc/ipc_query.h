// Queries: a request to another process that waits for one answer on a private reply channel.
// SyncQuery blocks its caller; IpcQuerier::Query runs it on a task of its own and yields the
// answer or nothing. Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "common/ipc/client_type.h"
#include "common/ipc/query_request.h"

namespace ipc {

struct QueryResult {
  enum Code : std::int32_t { kAnswered = 0, kNotSent = 2, kTimedOut = 3, kStopped = 4 };
  std::int32_t code = kTimedOut;
  nlohmann::json reply;
};

// "<program file name>-<GUID>".
std::string MakeResponseChannelName();

QueryResult SyncQuery(ClientType to, QueryId query_id, const nlohmann::json& request, std::uint64_t timeout_ms,
                      std::optional<bool> global = std::nullopt);

// The JSON of a request; request types of their own add an overload.
inline nlohmann::json QueryRequestJson(const nlohmann::json& request) { return request; }

class IpcQuerier final {
 public:
  template <typename Answer, typename Request>
  static std::future<std::optional<Answer>> Query(ClientType to, QueryId query_id, Request request,
                                                  std::uint64_t timeout_ms, std::optional<bool> global = std::nullopt) {
    return std::async(std::launch::async, [=]() -> std::optional<Answer> {
      try {
        QueryResult result = SyncQuery(to, query_id, QueryRequestJson(request), timeout_ms, global);
        if (result.code != QueryResult::kAnswered) return std::nullopt;
        return result.reply.template get<Answer>();
      } catch (const nlohmann::json::exception&) {
        return std::nullopt;
      }
    });
  }
};

}  // namespace ipc
