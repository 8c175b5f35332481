// Both routes of a JSON POST (libcurl and the WinHTTP fallback) bound a hostile reply while it
// arrives: one far larger than any answer is cut at the reply cap, one dripped out slowly ends at
// the setting "http_post_timeout_ms", and a redirect loop ends after a few requests.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "common/http/http_helpers.h"
#include "common/http/post_limits.h"
#include "common/http/winhttp_helpers.h"
#include "http_fixture.h"
#include "win32/system_root.h"

namespace http_test {
namespace {

using backend::Fault;
using backend::PostReply;
using backend::PostRequest;
namespace hostile = backend::hostile;

struct Route {
  const char* name;
  HttpResult (*post)(const std::string& url, const std::string& body);
  std::size_t redirect_loop_requests;  // the first request, its redirects, and its attempts
};

const Route kRoutes[] = {
    {"libcurl", [](const std::string& url, const std::string& body) { return CurlPost(url, body); }, 1 + 5},
    {"WinHTTP", [](const std::string& url, const std::string& body) { return WinHttpPost(url, body, ""); }, 3 * (1 + 10)},
};

class PostBoundsTest : public HttpTest {};

TEST_F(PostBoundsTest, AHugeReplyIsCutAtTheCapWhileItArrives) {
  constexpr std::size_t kReplyBytes = 32 * 1024 * 1024;
  // Streamed in pieces, so the server sees where the client stopped reading.
  Backend().SetPostService("/huge", [](const PostRequest&) {
    return hostile::Dripped(hostile::Oversize(kReplyBytes), std::uint64_t{1} << 40);
  });
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    Backend().ClearRequests();
    const HttpResult result = route.post(Backend().Url("/huge"), "{}");
    EXPECT_TRUE(result.Failed());
    EXPECT_LE(result.body.size(), post_limits::kMaxReplyBytes);
    const auto requests = Backend().Requests("/huge");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_LT(requests[0].bytes_sent, kReplyBytes / 2);
  }
}

// The limit runs on real time (libcurl counts it itself), so a starved machine can spend a short
// limit before the request even reaches the server: then no drip was cut and the try proves
// nothing, and the route is tried again with a longer limit. Each try has a path of its own, so a
// request the server takes after the client gave up never counts for another try.
TEST_F(PostBoundsTest, ADrippedReplyEndsAtThePostTimeLimit) {
  const std::string reply = R"({"padding":")" + std::string(200, 'x') + R"("})";
  const int kLimitsMs[] = {1000, 4000, 16000};  // the longest drips 32 bytes, far less than the reply
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    for (const int limit_ms : kLimitsMs) {
      SCOPED_TRACE(limit_ms);
      const std::string path = "/slow/" + std::string(route.name) + "/" + std::to_string(limit_ms);
      Backend().SetPostService(path, [&reply](const PostRequest&) { return hostile::Dripped(PostReply{200, reply, 0}, 2); });
      platform::SystemRoot::Get().PatchMachine({{"settings", {{"http_post_timeout_ms", std::to_string(limit_ms)}}}});
      const HttpResult result = route.post(Backend().Url(path), "{}");
      EXPECT_TRUE(result.Failed());
      EXPECT_LT(result.body.size(), reply.size());
      const auto requests = Backend().Requests(path);
      const bool dripped = !requests.empty() && requests[0].bytes_sent > 0;
      if (!dripped && limit_ms != kLimitsMs[std::size(kLimitsMs) - 1]) continue;
      ASSERT_EQ(requests.size(), 1u) << "no attempt after the time is up";
      EXPECT_LT(requests[0].bytes_sent, reply.size());
      break;
    }
  }
}

TEST_F(PostBoundsTest, ARedirectLoopEndsAfterAFewRequests) {
  Fault loop;
  loop.redirect = "/loop";
  // The POST turns into a GET at the first redirect: both keep sending the client round.
  Backend().SetPost({"/loop", {{"ret", 0}}, 200, loop});
  Backend().SetFile({"/loop", 10, 1, loop});
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    Backend().ClearRequests();
    const HttpResult result = route.post(Backend().Url("/loop"), "{}");
    EXPECT_TRUE(result.Failed());
    EXPECT_EQ(Backend().Requests("/loop").size(), route.redirect_loop_requests);
  }
}

}  // namespace
}  // namespace http_test
