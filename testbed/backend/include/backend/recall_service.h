// RecallService: the back end's recall service (POST Scenario::kRecallPath) as the installer's
// support-group fetch uses it. It checks the request as the real service would (JSON body with
// condition.bid, condition.listS, reqHead.cmd and reqHead.requestId; the business-id header
// equal to the bid; a JSON content type) and answers 400 when it is wrong. For the command
// "RecallBbsFeedbackCfg" it answers the configured support group the way the service does: the
// group as JSON text inside "content" of the first item's "fieldS"; any other command gets an
// empty queue. A test may instead script the next answers (raw or hostile). Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "backend/post_service.h"

namespace backend {

class TestBackend;

class RecallService final {
 public:
  // Serves the recall path of `server` from now on; the service must outlive the server's use.
  explicit RecallService(TestBackend& server);
  RecallService(const RecallService&) = delete;
  RecallService& operator=(const RecallService&) = delete;

  // The group the feedback-config command answers with.
  void SetGroup(std::uint64_t number, std::string link);
  // The "fieldS" value of the feedback-config answer, as given (any JSON, for odd answers).
  void SetFieldS(nlohmann::json field_s);
  // The next request gets this reply instead (each scripted reply is used once, in order).
  void Script(PostReply reply);

  PostReply Answer(const PostRequest& request);

  // The answer body the service gives for a "fieldS" value.
  static std::string AnswerBody(const nlohmann::json& field_s);

 private:
  std::mutex mutex_;
  nlohmann::json field_s_;
  ScriptedReplies scripted_;
};

}  // namespace backend
