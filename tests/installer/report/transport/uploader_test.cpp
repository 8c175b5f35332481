/*
 * Runs the uploaders against a collector started by the test and keeps two verdicts apart: Upload
 * tells whether the exchange completed within its limits, and CheckResponse on the same request
 * tells whether the answer accepts the event. The collector plays a script of answers, so the
 * table tests build script and expectations from the same rows and must upload in row order. Other
 * tests cover failures that need no answer: an unresolvable host, a refused connection and an
 * empty payload.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "collector/collector.h"
#include "collector/test_keys.h"
#include "fixtures/closed_port.h"
#include "fixtures/scratch_root.h"
#include "report/transport/telvar_request.h"
#include "report/transport/telvar_uploader.h"
#include "sdk_test_support.h"

namespace {

using collector::Answer;

class UploaderTest : public fixtures::RootTest {
 protected:
  std::shared_ptr<TelvarRequest> MakeRequest() {
    return TelvarRequest::Create("upload_test", {{"log_id", "L1"}, {"event_time", "5"}});
  }
};

TEST_F(UploaderTest, AnswersAreJudgedAsTheCollectionServiceExpects) {
  struct Case {
    Answer answer;
    bool uploaded;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {{Answer::Kind::kResult, 0}, true, true},
      {{Answer::Kind::kResult, -2}, true, true},
      {{Answer::Kind::kResult, -1}, true, false},
      {{Answer::Kind::kEmpty, 0}, true, true},    // an empty answer counts as delivered
      {{Answer::Kind::kGarbage, 0}, true, true},  // so does one that cannot be read
  };
  std::vector<Answer> script;
  for (const auto& c : cases) script.push_back(c.answer);
  collector::Collector server(collector::TestKeys().private_pem, script);
  auto request = MakeRequest();
  // Upload refuses an empty payload, so a request that failed to pack would make every row below
  // fail for the wrong reason.
  ASSERT_FALSE(request->payload.empty());
  TcpUploader uploader;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string answer;
    EXPECT_EQ(uploader.Upload("127.0.0.1", server.Port(), request->payload, answer), cases[i].uploaded) << i;
    // Delivery and acceptance differ here: result -1 is uploaded yet not accepted, while -2 is
    // both.
    EXPECT_EQ(request->CheckResponse(answer), cases[i].accepted) << i;
  }
  const auto received = server.WaitFor(cases.size(), std::chrono::seconds(5));
  // The size must be asserted before received[0] is touched, and the event before it is
  // dereferenced.
  ASSERT_EQ(received.size(), cases.size());
  ASSERT_TRUE(received[0].event) << received[0].error;
  EXPECT_EQ(received[0].event->event_code, "upload_test");
}

TEST_F(UploaderTest, SilentCollectorFailsAfterTheReceiveTimeOut) {
  collector::Collector server(collector::TestKeys().private_pem, {{Answer::Kind::kSilence, 0}});
  auto request = MakeRequest();
  TcpUploader uploader;
  std::string answer;
  const auto begin = std::chrono::steady_clock::now();
  // The transport is not running here, so the short (stopping) time-out of 500 ms applies.
  EXPECT_FALSE(uploader.Upload("127.0.0.1", server.Port(), request->payload, answer));
  const auto took = std::chrono::steady_clock::now() - begin;
  // The 50 ms below the nominal 500 allow for timer slack; the upper bound leaves room for a slow
  // machine.
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
}

TEST_F(UploaderTest, AnswerIsBoundedInTimeAndSizeAndAnOversizedOneIsRefused) {
  struct Case {
    const char* name;
    Answer answer;
    bool uploaded;
    bool accepted;
  };
  const Case cases[] = {
      // One byte every 200 ms: the whole answer has the receive time-out (500 ms here, as the
      // transport is not running), however often bytes come.
      {"drip", {Answer::Kind::kDrip}, false, false},
      // 8 MiB of zeros: the raw answer stops at its cap.
      {"flood", {Answer::Kind::kFlood, 0, 8u << 20}, false, false},
      // A small encrypted answer that inflates to 4 MiB: refused at the inflated cap.
      {"bomb", {Answer::Kind::kBomb, 0, 4u << 20}, true, false},
  };
  std::vector<Answer> script;
  for (const auto& c : cases) script.push_back(c.answer);
  collector::Collector server(collector::TestKeys().private_pem, script);
  auto request = MakeRequest();
  TcpUploader uploader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(uploader.Upload("127.0.0.1", server.Port(), request->payload, answer), c.uploaded);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2000));
    // The size limit holds for failed uploads too, so it is checked before the branch on
    // c.uploaded.
    EXPECT_LE(answer.size(), kMaxAnswerBytes + 512);
    // The accepted column counts only after a completed upload. For "bomb" the raw answer is small
    // enough to pass Upload, and the refusal comes from CheckResponse.
    if (c.uploaded) {
      EXPECT_EQ(request->CheckResponse(answer), c.accepted);
    }
  }
}

TEST_F(UploaderTest, UnresolvableCollectorHostFailsWithoutConnectingAnywhere) {
  collector::Collector server(collector::TestKeys().private_pem, {});
  auto request = MakeRequest();
  TcpUploader uploader;
  std::string answer;
  // An empty label: the resolver refuses it without asking any server.
  EXPECT_FALSE(uploader.Upload("no..such.host", server.Port(), request->payload, answer));
  // The port passed above is a live one, so a fallback to the local machine would show up as a
  // connection.
  EXPECT_EQ(server.Connections(), 0u);
}

TEST_F(UploaderTest, RefusedConnectionAndEmptyPayloadFail) {
  TcpUploader uploader;
  std::string answer;
  const fixtures::ClosedPort dead;
  EXPECT_FALSE(uploader.Upload("127.0.0.1", dead.port(), "frame", answer));
  collector::Collector server(collector::TestKeys().private_pem, {});
  // This port is listening, so the failure comes from the empty payload and not from a refused
  // connection.
  EXPECT_FALSE(uploader.Upload("127.0.0.1", server.Port(), "", answer));
  HttpUploader http;
  EXPECT_FALSE(http.Upload("127.0.0.1", server.Port(), "frame", answer));
}

TEST_F(UploaderTest, UnpackableRequestHasNoPayload) {
  // Create still returns an object when it is given an empty name; the failure shows only as an
  // empty payload.
  EXPECT_TRUE(TelvarRequest::Create("", {{"a", "b"}})->payload.empty());
}

}  // namespace
