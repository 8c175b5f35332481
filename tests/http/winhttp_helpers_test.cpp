/*
 * Runs the WinHTTP post and download helpers against a local test back end. A test sets up routes,
 * calls a helper, then compares the returned HttpResult with what the server received, what lies
 * on disk and which event was reported. The failure tests cover a closed port, a missing page, a
 * refused redirect and a body that arrives too slowly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "backend/generated_content.h"
#include "common/winhttp_helpers.h"
#include "http_fixture.h"
#include "win32/clock.h"

namespace http_test {
namespace {

using backend::Fault;
using backend::FileRoute;
using backend::JsonRoute;
using backend::Scenario;

class WinHttpHelpersTest : public HttpTest {};

TEST_F(WinHttpHelpersTest, PostSendsTheHeaderLinesAndReturnsTheText) {
  Backend().SetPost(JsonRoute{Scenario::kClientUpdatePath, {{"ret", 0}}, 200, std::nullopt});
  const std::string body = R"({"a":"012345678"})";

  const HttpResult result = WinHttpPost(Backend().Url(Scenario::kClientUpdatePath), body, "");

  EXPECT_EQ(result.error_code, 0);
  EXPECT_EQ(result.http_code, 200);
  EXPECT_EQ(result.body, R"({"ret":0})");
  // rfind with position 0 can match only at the very start, so the header text has to begin with
  // the status line.
  EXPECT_EQ(result.header.rfind("HTTP/1.1 200", 0), 0u);
  const auto requests = Backend().Requests(Scenario::kClientUpdatePath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, body);
  // The body has 17 bytes: two braces, the quoted key (3), the colon (1) and the quoted nine
  // digits (11).
  EXPECT_EQ(requests[0].headers.find("Content-Length")->second, "17");
  EXPECT_EQ(requests[0].headers.find("Duv-Access-Businessid")->second, "pc_kio");
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].at("cgi_request_method"), "Post");
  EXPECT_EQ(Events()[0].at("cgi_request_result"), "0");
}

TEST_F(WinHttpHelpersTest, PostToUnreachableHostGives404) {
  // Nothing listens on this port, so no server sends a status; the helper itself puts 404 in its
  // place.
  const HttpResult result = WinHttpPost("https://127.0.0.1:" + std::to_string(ClosedPort()) + "/v3", "{}", "");
  EXPECT_EQ(result.http_code, 404);
  EXPECT_TRUE(result.Failed());
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].at("cgi_request_http_code"), "404");
  EXPECT_EQ(Events()[0].at("cgi_request_body"), "{}");
}

TEST_F(WinHttpHelpersTest, DownloadWritesTheFileAndReportsProgress) {
  Backend().SetFile(FileRoute{"/c/app.7z", 250000, 6, std::nullopt});
  const std::wstring target = Target(L"app.7z");
  std::vector<double> progress;

  const HttpResult result =
      WinHttpDownload(Backend().Url("/c/app.7z"), target, [&](double percent) { progress.push_back(percent); });

  EXPECT_EQ(result.error_code, 0);
  EXPECT_EQ(result.http_code, 200);
  EXPECT_TRUE(result.body.empty());
  // The route and the expected hash are both given 6 and 250000, so the file must match the
  // generated content byte for byte.
  EXPECT_EQ(backend::FileMd5(Host(target)), backend::GeneratedContentMd5(6, 250000));
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 100.0);
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].at("cgi_request_method"), "Download");
}

TEST_F(WinHttpHelpersTest, DownloadOfEmptyBodyMakesNoFile) {
  Backend().SetFile(FileRoute{"/c/empty", 0, 1, std::nullopt});
  const std::wstring target = Target(L"empty.bin");
  const HttpResult result = WinHttpDownload(Backend().Url("/c/empty"), target, nullptr);
  EXPECT_EQ(result.http_code, 200);
  EXPECT_EQ(result.error_code, 0);
  // An empty body is a success that leaves no file, so a good result alone does not prove that the
  // target exists.
  EXPECT_FALSE(std::filesystem::exists(Host(target)));
}

// An error page or a redirect that was not followed is a failure and never lands in the file.
TEST_F(WinHttpHelpersTest, DownloadOutside2xxFailsAndKeepsTheTarget) {
  Fault missing;
  missing.status = 404;
  Backend().SetFile(FileRoute{"/c/gone", 5000, 1, missing});
  Fault to_plain_http;
  // The redirect leads to a plain HTTP address. The empty request list for /c/plain at the end
  // shows that nothing followed it.
  to_plain_http.redirect = "http://127.0.0.1:" + std::to_string(Backend().Port()) + "/c/plain";
  Backend().SetFile(FileRoute{"/c/moved", 5000, 1, to_plain_http});
  struct Case {
    const char* path;
    std::int32_t http_code;
    std::int32_t error_code;
  };
  // Both cases give 404, but only the refused redirect sets an error code. A plain error status
  // leaves error_code at 0, so a caller that looks at error_code alone would miss it; Failed()
  // covers both.
  for (const Case& c : {Case{"/c/gone", 404, 0}, Case{"/c/moved", 404, static_cast<std::int32_t>(ERROR_WINHTTP_REDIRECT_FAILED)}}) {
    SCOPED_TRACE(c.path);
    const std::wstring target = Target(L"kept.bin");
    // Known content in the target lets the later check tell an untouched file from one that was
    // emptied, replaced or deleted.
    WriteHostFile(Host(target), "earlier");
    const HttpResult result = WinHttpDownload(Backend().Url(c.path), target, nullptr);
    EXPECT_EQ(result.http_code, c.http_code);
    EXPECT_EQ(result.error_code, c.error_code);
    EXPECT_TRUE(result.Failed());
    EXPECT_EQ(ReadHostFile(Host(target)), "earlier");
    const Params event = Events().back();
    EXPECT_EQ(event.at("cgi_request_body"), "null");
    EXPECT_EQ(event.at("cgi_request_result"), "-1");
  }
  EXPECT_TRUE(Backend().Requests("/c/plain").empty());
}

// A body that stays below the low-speed floor for a whole window is abandoned as timed out; a
// fast one with the same floor arrives. The test clock moves on with each piece of the body.
TEST_F(WinHttpHelpersTest, DownloadBelowTheLowSpeedFloorTimesOut) {
  platform::clock::SetManual(true);
  Fault drip;
  drip.rate_limit = 2048;
  Backend().SetFile(FileRoute{"/c/drip.7z", 1 << 20, 6, drip});
  Backend().SetFile(FileRoute{"/c/fast.7z", 4 << 20, 7, std::nullopt});
  const LowSpeedLimit floor{4096, 120000};
  struct Case {
    const char* path;
    std::chrono::milliseconds step;  // of the test clock, each time a piece arrives
    std::int32_t error_code;
  };
  // The slow case must come first because both use the same target: after the fast one the file
  // would exist, and the check for a missing file would mean nothing. At 30 s a piece the test
  // clock covers two minutes in four pieces, while the fast case moves only 0.1 s a piece.
  for (const Case& c : {Case{"/c/drip.7z", std::chrono::seconds(30), static_cast<std::int32_t>(ERROR_WINHTTP_TIMEOUT)},
                        Case{"/c/fast.7z", std::chrono::milliseconds(100), 0}}) {
    SCOPED_TRACE(c.path);
    const std::wstring target = Target(L"arrived.7z");
    // The progress callback drives the test clock, so time passes as data arrives and no long real
    // wait is needed.
    const HttpResult result = WinHttpDownload(
        Backend().Url(c.path), target, [&c](double) { platform::clock::Advance(c.step); }, std::nullopt, 0, floor);
    EXPECT_EQ(result.error_code, c.error_code);
    EXPECT_EQ(std::filesystem::exists(Host(target)), c.error_code == 0);
  }
  // The clock setting outlives this test, so it is put back for those that follow.
  platform::clock::SetManual(false);
}

}  // namespace
}  // namespace http_test
