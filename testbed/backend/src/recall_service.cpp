/*
 * Imitates the recall service around one stored "fieldS" value. The constructor fills in a default
 * group and hooks Answer into the server; SetGroup and SetFieldS replace the value later. Answer
 * tries a scripted reply, then validates the request, then picks the body by command, all under
 * the mutex that the setters also take.
 */
#include "backend/recall_service.h"

#include "backend/scenario.h"
#include "backend/test_backend.h"

namespace backend {
namespace {

using nlohmann::json;

// The group is dumped to a string, so a client has to parse "content" a second time to reach the
// number and link.
nlohmann::json GroupField(std::uint64_t number, const std::string& link) {
  const json content = json::array({{{"zimo_number", number}, {"zimo_group_link", link}}});
  return {{"content", content.dump()}};
}

// Whether the request is one the real service takes.
bool WellFormed(const PostRequest& request, json& parsed) {
  parsed = json::parse(request.body, nullptr, false);
  if (!parsed.is_object()) return false;
  // A missing key yields a null value, which the is_object() test below rejects without throwing.
  const json& condition = parsed.value("condition", json());
  const json& head = parsed.value("reqHead", json());
  if (!condition.is_object() || !head.is_object()) return false;
  if (!condition.contains("bid") || !condition["bid"].is_string() || !condition.contains("listS")) return false;
  if (!head.contains("cmd") || !head["cmd"].is_string()) return false;
  if (!head.contains("requestId") || !head["requestId"].is_string() || head["requestId"].get<std::string>().empty())
    return false;
  // The content type must match exactly: "application/json; charset=utf-8" is refused.
  return request.Header("Duv-Access-Businessid") == condition["bid"].get<std::string>() &&
         request.Header("Content-Type") == "application/json";
}

}  // namespace

RecallService::RecallService(TestBackend& server) : field_s_(GroupField(123456789, "https://join.zimo.com/group?k=test")) {
  server.SetPostService(Scenario::kRecallPath, [this](const PostRequest& request) { return Answer(request); });
}

// Takes no lock itself, because SetFieldS locks the non-recursive mutex.
void RecallService::SetGroup(std::uint64_t number, std::string link) { SetFieldS(GroupField(number, link)); }

void RecallService::SetFieldS(json field_s) {
  std::lock_guard lock(mutex_);
  field_s_ = std::move(field_s);
}

void RecallService::Script(PostReply reply) {
  std::lock_guard lock(mutex_);
  scripted_.Push(std::move(reply));
}

std::string RecallService::AnswerBody(const json& field_s) {
  return json{{"code", 0}, {"queue", json::array({{{"items", json::array({{{"fieldS", field_s}}})}}})}}.dump();
}

PostReply RecallService::Answer(const PostRequest& request) {
  std::lock_guard lock(mutex_);
  if (auto scripted = scripted_.Take()) return std::move(*scripted);
  json parsed;
  if (!WellFormed(request, parsed)) return hostile::Status(400);
  // Other commands still get status 200 and code 0, so only the empty queue tells the client there
  // is nothing.
  if (parsed["reqHead"]["cmd"] != "RecallBbsFeedbackCfg") return PostReply{200, json{{"code", 0}, {"queue", json::array()}}.dump(), 0};
  return PostReply{200, AnswerBody(field_s_), 0};
}

}  // namespace backend
