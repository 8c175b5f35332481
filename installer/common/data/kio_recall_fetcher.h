// The back end's recall service: the caller names a command and a business id and passes a JSON
// condition; the answer's first queue entry carries the value asked for. One blocking POST on
// the calling thread, no retry; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

// The value of answer["queue"][0]["items"][0]["fieldS"]; a path through missing parts gives a
// null value, which counts as found. Nothing on a network, HTTP (400 or more) or empty answer
// ("curl request fail, ..." is logged) or on an answer that is no JSON or has a part of the
// wrong kind on the path ("json parse fail, ..." is logged). A stop of `stop` ends the request
// (as a network failure).
std::optional<nlohmann::json> FetchKioRecall(const std::string& cmd, const std::string& bid,
                                             const nlohmann::json& list_s, std::stop_token stop = {});

// The request body: {"condition":{"bid","listS"},"reqHead":{"cmd","requestId"}} as compact
// JSON with a new GUID as request id.
std::string MakeRecallRequest(const std::string& cmd, const std::string& bid, const nlohmann::json& list_s);
