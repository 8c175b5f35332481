// The recall request and the support-group fetch against the test back end's recall service:
// the request as the service checks it, the group it answers, and every kind of answer that
// leaves the built-in group in place (or part of it): failures, odd shapes, hostile bodies.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "backend/post_service.h"
#include "common/data/feedback_config_fetcher.h"
#include "common/data/kio_recall_fetcher.h"
#include "common/config/registry_helper.h"
#include "fetcher_fixture.h"
#include "fixtures/closed_port.h"
#include "win32/system_root.h"

namespace {

using backend::PostReply;
using backend::RecallService;
using nlohmann::json;
namespace hostile = backend::hostile;

constexpr char kRecall[] = "/pckioopen/pckio_recall";

class FeedbackConfigTest : public data_test::FetcherTest {
 protected:
  static FeedbackGroupInfo Defaults() { return FeedbackGroupInfo::BuiltIn(); }
  // Wraps field_s in the service's usual envelope with status 200, so that a case states only the
  // part it varies.
  static PostReply Answer(const json& field_s) { return PostReply{200, RecallService::AnswerBody(field_s), 0}; }
  // A "fieldS" whose content is the given JSON text.
  static PostReply Content(const std::string& content) { return Answer({{"content", content}}); }
};

// Two fetches give two recorded requests, which lets the checks cover both the fixed parts of the
// body and the parts that change, the scene and the request id.
TEST_F(FeedbackConfigTest, RequestsTheGroupConfigAndTakesTheAnswer) {
  recall_->SetGroup(555000111, "https://join.zimo.com/group?k=new&group_code=555000111");
  const FeedbackGroupInfo group = FetchZimoGroupCfg("");
  EXPECT_EQ(group.group_number, "555000111");
  EXPECT_EQ(group.group_link, "https://join.zimo.com/group?k=new&group_code=555000111");
  FetchZimoGroupCfg("installing");

  const auto requests = backend_->Requests(kRecall);
  ASSERT_EQ(requests.size(), 2u);
  std::set<std::string> ids;
  for (const auto& request : requests) {
    EXPECT_EQ(request.status, 200) << "the service took the request";
    const json body = json::parse(request.body);
    // nlohmann::json keeps object keys sorted and dump() adds no whitespace, so the parsed body
    // dumps to the same bytes only if the sender wrote it in that form; a space or a different key
    // order fails here.
    EXPECT_EQ(body.dump(), request.body) << "compact, keys in order";
    EXPECT_EQ(body["condition"]["bid"], "kiopcclient");
    EXPECT_EQ(body["reqHead"]["cmd"], "RecallBbsFeedbackCfg");
    EXPECT_EQ(body["condition"]["listS"]["error_code"], json({{"repStr", {"0"}}}));
    const std::string id = body["reqHead"]["requestId"];
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << id;
    ids.insert(id);
    EXPECT_EQ(request.headers.find("Content-Length")->second, std::to_string(request.body.size()));
    EXPECT_EQ(request.headers.find("Duv-Access-Businessid")->second, "kiopcclient");
  }
  EXPECT_EQ(ids.size(), 2u) << "a new request id each time";
  // An empty scene is sent as "unkown", spelled this way on the wire; a scene that is given, as in
  // the second request, is sent as it is.
  EXPECT_EQ(json::parse(requests[0].body)["condition"]["listS"]["scene"], json({{"repStr", {"unkown"}}}));
  EXPECT_EQ(json::parse(requests[1].body)["condition"]["listS"]["scene"], json({{"repStr", {"installing"}}}));
}

TEST_F(FeedbackConfigTest, ApiDebugModeAsksTheTestService) {
  // With this value at 1 the fetcher uses recall_test_base_url, which the fixture sets to the back
  // end's /debug prefix, so the request shows up as an unexpected path and the normal path sees
  // none.
  registry::WriteQword(HKEY_CURRENT_USER, L"SOFTWARE\\Halvex\\Corvane", L"api_debug_mode", 1);
  EXPECT_EQ(FetchZimoGroupCfg(""), Defaults());  // nothing serves the test path here
  const auto unexpected = backend_->TakeUnexpected();
  ASSERT_EQ(unexpected.size(), 1u);
  EXPECT_EQ(unexpected[0].path, "/debug/pckioopen/pckio_recall");
  EXPECT_TRUE(backend_->Requests(kRecall).empty());
}

TEST_F(FeedbackConfigTest, RecallValueFollowsTheAnswersShape) {
  // std::optional keeps two outcomes apart: an engaged null, when the answer is well formed but
  // carries no field, and nullopt, when the answer is refused. An empty queue gives json(), while
  // a queue of the wrong type gives nullopt. The statuses 399 and 400 sit on either side of the
  // limit for a usable answer.
  const struct {
    const char* name;
    PostReply reply;
    std::optional<json> value;  // nothing: no value
  } cases[] = {
      {"field", Answer({{"content", "x"}}), json{{"content", "x"}}},
      {"no queue is a null value", PostReply{200, "{\"code\":0}", 0}, json()},
      {"empty queue", PostReply{200, "{\"queue\":[]}", 0}, json()},
      {"399 counts as an answer", PostReply{399, RecallService::AnswerBody(7), 0}, json(7)},
      {"queue is a string", PostReply{200, "{\"queue\":\"x\"}", 0}, std::nullopt},
      {"items is an object", PostReply{200, "{\"queue\":[{\"items\":{}}]}", 0}, std::nullopt},
      {"answer is an array", PostReply{200, "[1]", 0}, std::nullopt},
      {"400", hostile::Status(400), std::nullopt},
      {"503", hostile::Status(503), std::nullopt},
      {"empty body", PostReply{200, "", 0}, std::nullopt},
      {"malformed", hostile::Malformed(), std::nullopt},
      {"deeply nested", hostile::DeeplyNested(200000), std::nullopt},
      {"oversize", hostile::Oversize(9 * 1024 * 1024), std::nullopt},
  };
  for (const auto& c : cases) {
    recall_->Script(c.reply);
    EXPECT_EQ(FetchKioRecall("RecallBbsFeedbackCfg", "kiopcclient", json::object()), c.value) << c.name;
  }
}

// The number is read before the link, and each is stored as soon as it passes. A number of 42 with
// a bad link therefore gives "42" with the built-in link, whereas a bad number such as -5 stops
// the read and the good link after it is not taken.
TEST_F(FeedbackConfigTest, GroupKeepsWhatWasReadBeforeAnError) {
  // Spliced unescaped into the raw JSON below, so it must hold no quote or backslash.
  const std::string link = "https://join.zimo.com/group?k=z&group_code=123";
  const auto defaults = Defaults();
  const struct {
    const char* name;
    PostReply reply;
    std::string number;
    std::string link;
  } cases[] = {
      {"floating number truncated", Content(R"([{"zimo_number":123.9,"zimo_group_link":")" + link + R"("}])"), "123", link},
      {"number as text", Content(R"([{"zimo_number":"123","zimo_group_link":")" + link + R"("}])"), defaults.group_number,
       defaults.group_link},
      {"negative number", Content(R"([{"zimo_number":-5,"zimo_group_link":")" + link + R"("}])"), defaults.group_number,
       defaults.group_link},
      {"link not a text", Content(R"([{"zimo_number":42,"zimo_group_link":7}])"), "42", defaults.group_link},
      {"link to a program", Content(R"([{"zimo_number":42,"zimo_group_link":"C:\\Windows\\calc.exe"}])"), "42",
       defaults.group_link},
      {"link of another scheme", Content(R"([{"zimo_number":42,"zimo_group_link":"file:///C:/x.exe"}])"), "42",
       defaults.group_link},
      {"no queue: content is null", PostReply{200, "{}", 0}, defaults.group_number, defaults.group_link},
      {"content not a text", Answer({{"content", json::array()}}), defaults.group_number, defaults.group_link},
      {"content not JSON", Content("[{"), defaults.group_number, defaults.group_link},
      {"content empty list", Content("[]"), defaults.group_number, defaults.group_link},
      {"content deeply nested", Content(std::string(5000, '[') + std::string(5000, ']')), defaults.group_number,
       defaults.group_link},
      {"server error", hostile::Status(500), defaults.group_number, defaults.group_link},
  };
  for (const auto& c : cases) {
    recall_->Script(c.reply);
    // Each fetch returns a group that starts from the built-in values, so nothing of the previous
    // case's answer carries over; the expected defaults rely on that.
    const FeedbackGroupInfo group = FetchZimoGroupCfg("");
    EXPECT_EQ(group.group_number, c.number) << c.name;
    EXPECT_EQ(group.group_link, c.link) << c.name;
  }
}

TEST_F(FeedbackConfigTest, AnswerDrippingPastTheTimeLimitLeavesTheBuiltInGroup) {
  // Runs before the fetch, so the shorter limit is in force for it. The dripped answer is valid in
  // itself and would give number 42 if read to its end, so getting the defaults shows that it was
  // cut off.
  ShortenPostTime();
  // About a minute for the whole answer at this rate.
  recall_->Script(hostile::Dripped(Content(R"([{"zimo_number":42,"zimo_group_link":"https://join.zimo.com/g"}])"), 2));
  EXPECT_EQ(FetchZimoGroupCfg(""), Defaults());
}

TEST_F(FeedbackConfigTest, DeadServerLeavesTheBuiltInGroup) {
  fixtures::ClosedPort closed;
  // Overrides the base URL that SetUp put in place, so the request goes to the closed port instead
  // of the test back end.
  platform::SystemRoot::Get().PatchMachine(
      {{"settings", {{"recall_base_url", "https://127.0.0.1:" + std::to_string(closed.port())}}}});
  EXPECT_EQ(FetchZimoGroupCfg(""), Defaults());
  EXPECT_TRUE(backend_->TakeUnexpected().empty());
}

}  // namespace
