/*
 * Sends one command to the recall service and digs the wanted value out of the reply.
 * MakeRecallRequest builds the body first, because RecallHeaders needs its final byte count. The
 * reply is then parsed strictly but walked leniently.
 */
#include "common/data/kio_recall_fetcher.h"

#include <memory>

#include "common/built_in_settings.h"
#include "common/data/lenient_json.h"
#include "common/guid.h"
#include "common/http_helpers.h"
#include "common/logger.h"
#include "common/multi_inst.h"
#include "common/strict_json.h"

namespace {

using nlohmann::json;

constexpr char kRecallPath[] = "/pckioopen/pckio_recall";

// The test address needs both the debug mode and a non-empty setting. In debug mode without that
// setting the regular address is used.
std::string RecallUrl() {
  const std::string test_base = built_in_settings::Get("recall_test_base_url");
  const bool test = MultiInst::GetInstance().IsApiDebugMode() && !test_base.empty();
  return (test ? test_base : built_in_settings::Get("recall_base_url")) + kRecallPath;
}

struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The three header lines in their order; null when libcurl cannot make the list.
std::unique_ptr<curl_slist, ListFree> RecallHeaders(const std::string& bid, std::size_t body_size) {
  std::unique_ptr<curl_slist, ListFree> headers;
  for (const std::string& line : {std::string("Content-Type: application/json"),
                                  "Content-Length: " + std::to_string(body_size), "Duv-Access-Businessid: " + bid}) {
    // curl_slist_append returns null on failure and leaves the old list alone, so `headers` still
    // owns that list and frees it on the early return.
    curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
    if (!longer) return nullptr;
    // For a list that is not empty, append returns the same head pointer. Ownership must be given
    // up before the reset, or reset would free the list it has just been handed.
    headers.release();
    headers.reset(longer);
  }
  return headers;
}

}  // namespace

std::string MakeRecallRequest(const std::string& cmd, const std::string& bid, const json& list_s) {
  const json request = {{"condition", {{"bid", bid}, {"listS", list_s}}},
                        {"reqHead", {{"cmd", cmd}, {"requestId", NewGuidString()}}}};
  // Bytes that are not valid UTF-8 are replaced in the output instead of making dump throw.
  return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<json> FetchKioRecall(const std::string& cmd, const std::string& bid, const json& list_s,
                                   std::stop_token stop) {
  const std::string body = MakeRecallRequest(cmd, bid, list_s);
  const auto headers = RecallHeaders(bid, body.size());
  HttpResult result;
  if (headers) result = CurlPostWithHeaders(RecallUrl(), headers.get(), body, HttpBounds{std::move(stop)});
  else result.error_code = CURLE_OUT_OF_MEMORY;
  if (result.Failed() || result.body.empty()) {
    LOG("curl request fail, error_code: {}, http_code: {}", result.error_code, result.http_code);
    return std::nullopt;
  }
  try {
    using lenient_json::Element;
    using lenient_json::Member;
    const json answer = strict_json::Parse(result.body);
    // Member and Element return references into the local `answer`, so the value is copied into
    // the optional before `answer` goes away.
    return Member(Element(Member(Element(Member(answer, "queue"), 0), "items"), 0), "fieldS");
  } catch (const json::exception& e) {
    LOG("json parse fail, message: {}", e.what());
    return std::nullopt;
  }
}
