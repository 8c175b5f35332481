/*
 * Runs the libcurl helpers for POST, download and upload against the HTTPS test back end and
 * compares three views of each call: the HttpResult returned, the requests the server recorded,
 * and the event the monitor reported. A test first registers a route or fault, then calls the
 * helper, then reads the recordings. Calls that fail before contacting the server leave neither a
 * request nor an event, while calls that reach the network, even a refused connection, leave
 * exactly one event.
 */
#include <gtest/gtest.h>
#include <strings.h>

#include <chrono>
#include <string>

#include "backend/generated_content.h"
#include "common/http/http_helpers.h"
#include "common/http/request_monitor.h"
#include "win32/clock.h"
#include "http_fixture.h"

namespace http_test {
namespace {

using backend::Fault;
using backend::FileRoute;
using backend::JsonRoute;
using backend::Scenario;

// The marker text keeps an absent header apart from one sent with an empty value, and it shows up
// readably in a failed comparison.
std::string HeaderValue(const backend::RecordedRequest& request, const std::string& name) {
  const auto it = request.headers.find(name);
  return it == request.headers.end() ? std::string("<absent>") : it->second;
}

// Compares names ignoring case, as HTTP does, so a check for absence also catches a header sent in
// another spelling.
bool HasHeader(const backend::RecordedRequest& request, const std::string& name) {
  for (const auto& [header, value] : request.headers)
    if (strcasecmp(header.c_str(), name.c_str()) == 0) return true;
  return false;
}

TEST(HttpResultTest, FailureRule) {
  struct Case {
    std::int32_t http_code;
    std::int32_t error_code;
    bool failed;
  };
  // Either part can fail a result: 399/0 passes and 400/0 fails on the status, while 200/7 fails
  // on the error code despite a good status. The pair 0/0, a result nobody has filled in, does not
  // count as failed.
  for (const Case& c : {Case{0, 0, false}, Case{200, 0, false}, Case{399, 0, false}, Case{400, 0, true},
                        Case{500, 0, true}, Case{200, 7, true}, Case{0, -1, true}}) {
    HttpResult result;
    result.http_code = c.http_code;
    result.error_code = c.error_code;
    EXPECT_EQ(result.Failed(), c.failed) << c.http_code << "/" << c.error_code;
  }
}

class CurlHelpersTest : public HttpTest {};

TEST_F(CurlHelpersTest, PostSendsLengthAndBusinessIdButNoContentType) {
  Backend().SetPost(JsonRoute{Scenario::kClientUpdatePath, {{"ret", 0}}, 200, std::nullopt});
  const std::string body = R"({"a":"012345678"})";  // 17 bytes
  ASSERT_EQ(body.size(), 17u);

  const HttpResult result = CurlPost(Backend().Url(Scenario::kClientUpdatePath), body);

  EXPECT_EQ(result.error_code, 0);
  EXPECT_EQ(result.http_code, 200);
  EXPECT_EQ(result.body, R"({"ret":0})");
  EXPECT_NE(result.header.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(result.header.find("\r\n"), std::string::npos);
  const auto requests = Backend().Requests(Scenario::kClientUpdatePath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(HeaderValue(requests[0], "Content-Length"), "17");
  EXPECT_EQ(HeaderValue(requests[0], "Duv-Access-Businessid"), "pc_kio");
  EXPECT_FALSE(HasHeader(requests[0], "Content-Type"));

  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("cgi_request_url"), Backend().Url(Scenario::kClientUpdatePath));
  EXPECT_EQ(events[0].at("cgi_request_method"), "Post");
  EXPECT_EQ(events[0].at("cgi_request_result"), "0");
  EXPECT_EQ(events[0].at("type"), "1");
  EXPECT_GE(std::stoll(events[0].at("cgi_request_comsume")), 0);
  // The sixth key, besides the five read above, is "count".
  EXPECT_EQ(events[0].size(), 6u);  // no failure details on success
}

// The time a request took is read from the system's tick count, so the test clock drives it.
TEST_F(CurlHelpersTest, MonitorCountsTimeByTheTestClock) {
  // Only the manual clock has to move, so the test spans 90 seconds without waiting for them.
  platform::clock::SetManual(true);
  {
    // The measured time starts when the monitor is constructed, so the clock is advanced between
    // construction and Report. With no method given, the event says "Download".
    const RequestMonitor monitor(Backend().Url(Scenario::kClientUpdatePath));
    platform::clock::Advance(std::chrono::seconds(90));
    monitor.Report(HttpResult{});
  }
  // Switched back before the assertions, because a failing ASSERT returns at once and would leave
  // the clock manual for later tests.
  platform::clock::SetManual(false);
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("cgi_request_method"), "Download");
  const long long took_ms = std::stoll(events[0].at("cgi_request_comsume"));
  // 90 seconds are 90000 ms. The upper bound of 150000 ms leaves room for some extra time but
  // would catch the advance being counted twice, as 180000.
  EXPECT_GE(took_ms, 90000);
  EXPECT_LT(took_ms, 90000 + 60000);
}

TEST_F(CurlHelpersTest, PostWithCallerHeadersSendsThemAsGiven) {
  Backend().SetPost(JsonRoute{Scenario::kRecallPath, {{"ret", 0}}, 200, std::nullopt});
  // The test owns the list and frees it after the call, so the helper must not free it or hold on
  // to it.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  const HttpResult result = CurlPostWithHeaders(Backend().Url(Scenario::kRecallPath), headers, "{}");
  curl_slist_free_all(headers);

  EXPECT_FALSE(result.Failed());
  const auto requests = Backend().Requests(Scenario::kRecallPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(HeaderValue(requests[0], "Content-Type"), "application/json");
  // Caller headers replace the default set instead of adding to it: the business id that CurlPost
  // sends is absent here.
  EXPECT_FALSE(HasHeader(requests[0], "Duv-Access-Businessid"));
}

TEST_F(CurlHelpersTest, StatusFrom400FailsAndBelowSucceeds) {
  // The two statuses sit on either side of the limit. The different bodies, x 1 and x 2, let the
  // event check below tell which request was reported.
  Backend().SetPost(JsonRoute{"/status399", "ok", 399, std::nullopt});
  Backend().SetPost(JsonRoute{"/status400", "bad", 400, std::nullopt});

  const HttpResult ok = CurlPost(Backend().Url("/status399"), "{\"x\":1}");
  const HttpResult bad = CurlPost(Backend().Url("/status400"), "{\"x\":2}");

  EXPECT_EQ(ok.http_code, 399);
  EXPECT_EQ(ok.error_code, 0);
  EXPECT_FALSE(ok.Failed());
  EXPECT_EQ(bad.http_code, 400);
  // The transfer itself worked, so the error code stays 0 and the status alone makes the result
  // fail. The body of the error reply is still handed to the caller.
  EXPECT_EQ(bad.error_code, 0);
  EXPECT_TRUE(bad.Failed());
  EXPECT_EQ(bad.body, "bad");

  const auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("cgi_request_result"), "0");
  // A failed request adds what was sent and what came back to its event; a successful one carries
  // none of these keys.
  const auto& failed = events[1];
  EXPECT_EQ(failed.at("cgi_request_result"), "-1");
  EXPECT_EQ(failed.at("cgi_request_body"), "{\"x\":2}");
  EXPECT_EQ(failed.at("cgi_request_http_code"), "400");
  EXPECT_EQ(failed.at("cgi_request_error_code"), "0");
  EXPECT_EQ(failed.at("cgi_request_response_body"), "bad");
  EXPECT_NE(failed.at("cgi_request_response_header").find("400"), std::string::npos);
}

TEST_F(CurlHelpersTest, EventsAreCountedWhateverTheirOutcome) {
  Backend().SetPost(JsonRoute{"/ok", "{}", 200, std::nullopt});
  Backend().SetPost(JsonRoute{"/bad", "{}", 500, std::nullopt});
  // i = 0, 3, 6 and 9 go to /bad, which gives four failures among ten calls. The refused
  // connection after the loop makes the eleventh event.
  for (int i = 0; i < 10; ++i) CurlPost(Backend().Url(i % 3 == 0 ? "/bad" : "/ok"), "{}");
  CurlPost("https://127.0.0.1:" + std::to_string(ClosedPort()) + "/dead", "{}");

  const auto events = Events();
  ASSERT_EQ(events.size(), 11u);
  // The first number is only required to be at least 1, so the check holds whatever was counted
  // earlier in the process. From there each event must be exactly one higher, with no gap for
  // failures.
  const long long first = std::stoll(events[0].at("count"));
  EXPECT_GE(first, 1);
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(std::stoll(events[i].at("count")), first + i);
}

TEST_F(CurlHelpersTest, PostToDeadServerFailsWithTheConnectError) {
  const HttpResult result = CurlPost("https://127.0.0.1:" + std::to_string(ClosedPort()) + "/v3", "{}");
  EXPECT_EQ(result.error_code, CURLE_COULDNT_CONNECT);
  // No reply arrived, so there is no status and the failure rests on the error code alone.
  EXPECT_EQ(result.http_code, 0);
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].at("cgi_request_result"), "-1");
}

TEST_F(CurlHelpersTest, PostIsNotRedirectedAwayFromHttps) {
  Fault fault;
  // The redirect points to plain http, so following it would carry the request out of TLS.
  fault.redirect = "http://127.0.0.1:" + std::to_string(Backend().Port()) + "/plain";
  Backend().SetPost(JsonRoute{"/moved", "{}", 200, fault});

  const HttpResult result = CurlPost(Backend().Url("/moved"), "{\"secret\":1}");

  EXPECT_TRUE(result.Failed());
  // libcurl gives this error when a redirect leads to a protocol that the transfer does not
  // permit.
  EXPECT_EQ(result.error_code, CURLE_UNSUPPORTED_PROTOCOL);
  // Counted over all paths, so a request to /plain would show up here as a second one.
  EXPECT_EQ(Backend().Requests().size(), 1u);
}

TEST_F(CurlHelpersTest, DownloadWritesTheBodyAndReportsNoBody) {
  // The size 300000 and the value 7 determine the generated bytes, so the same pair gives the
  // expected digest further down.
  Backend().SetFile(FileRoute{"/c/engine.7z", 300000, 7, std::nullopt});
  const std::wstring target = Target(L"engine.7z");

  const HttpResult result = CurlDownload(Backend().Url("/c/engine.7z"), target);

  EXPECT_EQ(result.error_code, 0);
  EXPECT_EQ(result.http_code, 200);
  EXPECT_TRUE(result.body.empty());
  EXPECT_NE(result.header.find("Content-Length: 300000"), std::string::npos);
  EXPECT_EQ(backend::FileMd5(Host(target)), backend::GeneratedContentMd5(7, 300000));
  // The ".part" file beside the target must be gone once the download has succeeded.
  EXPECT_FALSE(std::filesystem::exists(Host(target + L".part")));
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].at("cgi_request_method"), "Download");
  EXPECT_EQ(Events()[0].at("cgi_request_result"), "0");
}

TEST_F(CurlHelpersTest, DownloadIntoMissingFolderFailsWithoutRequestOrEvent) {
  Backend().SetFile(FileRoute{"/c/a.7z", 10, 1, std::nullopt});
  const HttpResult result = CurlDownload(Backend().Url("/c/a.7z"), L"C:\\NoSuchFolder\\a.7z");
  EXPECT_EQ(result.error_code, 2);
  EXPECT_EQ(result.http_code, 0);
  // The target cannot be created, and that is noticed before the server is contacted, so the
  // monitor has nothing to report either.
  EXPECT_TRUE(Backend().Requests().empty());
  EXPECT_TRUE(Events().empty());
}

// A redirect or an error page is a failed download (so the caller falls back), and the target
// keeps what it held before.
TEST_F(CurlHelpersTest, DownloadEndingOutside2xxFailsAndKeepsTheTarget) {
  struct Case {
    const char* name;
    Fault fault;
    std::int32_t status;
  };
  Fault redirect;
  redirect.redirect = "/elsewhere";
  Fault missing;
  missing.status = 404;
  for (const Case& c : {Case{"redirect", redirect, 302}, Case{"not found", missing, 404}}) {
    SCOPED_TRACE(c.name);
    Backend().SetFile(FileRoute{"/c/b.7z", 5000, 3, c.fault});
    const std::wstring target = Target(L"b.7z");
    WriteHostFile(Host(target), "earlier");
    // Events pile up over both rounds of the loop, so each round compares with the number before
    // its own call.
    const std::size_t events_before = Events().size();

    const HttpResult result = CurlDownload(Backend().Url("/c/b.7z"), target);

    EXPECT_EQ(result.http_code, c.status);
    // A 302 is below 400, so the status would not make Failed() true. The error code has to carry
    // the failure, and it is the same one as for the 404.
    EXPECT_EQ(result.error_code, CURLE_HTTP_RETURNED_ERROR);
    EXPECT_TRUE(result.Failed());
    EXPECT_EQ(ReadHostFile(Host(target)), "earlier");
    EXPECT_FALSE(std::filesystem::exists(Host(target + L".part")));
    ASSERT_EQ(Events().size(), events_before + 1);
    const Params event = Events().back();
    EXPECT_EQ(event.at("cgi_request_result"), "-1");
    EXPECT_EQ(event.at("cgi_request_method"), "Download");
    // A download has no request body, and the failure event says so with the text "null".
    EXPECT_EQ(event.at("cgi_request_body"), "null");
  }
  // The redirect was reported as a failure and not followed.
  EXPECT_TRUE(Backend().Requests("/elsewhere").empty());
}

TEST_F(CurlHelpersTest, DownloadCutShortFailsAndKeepsTheTarget) {
  Fault drop;
  // The connection ends after 100000 of the 400000 bytes, so the status has already arrived and
  // only the error code can show the failure.
  drop.drop_after = 100000;
  Backend().SetFile(FileRoute{"/c/cut.7z", 400000, 5, drop});
  const std::wstring target = Target(L"cut.7z");

  const HttpResult result = CurlDownload(Backend().Url("/c/cut.7z"), target);

  EXPECT_TRUE(result.Failed());
  EXPECT_NE(result.error_code, 0);
  // Nothing stood at the target before, so keeping it means that no file appears, whole or
  // partial.
  EXPECT_FALSE(std::filesystem::exists(Host(target)));
  EXPECT_FALSE(std::filesystem::exists(Host(target + L".part")));
}

TEST_F(CurlHelpersTest, UploadSendsTheFormParts) {
  const std::wstring pack = Target(L"diagnosis.zip");
  const std::string content(70000, 'z');
  WriteHostFile(Host(pack), content);

  const HttpResult result = CurlUploadFile(Backend().Url(Scenario::kUploadPath), pack);

  EXPECT_EQ(result.error_code, 0);
  EXPECT_EQ(result.http_code, 200);
  EXPECT_TRUE(result.body.empty());
  const auto requests = Backend().Requests(Scenario::kUploadPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(HeaderValue(requests[0], "Content-Type").find("multipart/form-data; boundary="), std::string::npos);
  std::map<std::string, backend::UploadPart> parts;
  for (const auto& part : requests[0].parts) parts[part.name] = part;
  // The map is keyed by part name, so three entries also prove that the three names differ.
  ASSERT_EQ(parts.size(), 3u);
  // These two are form fields whose names include the colon, not request headers. The check
  // compares sizes: 8 bytes for the first value and 19 for the second.
  EXPECT_EQ(parts.at("cache-control:").size, std::string("no-cache").size());
  EXPECT_EQ(parts.at("content-type:").size, std::string("multipart/form-data").size());
  // The server is told the fixed file name "data", not the local name diagnosis.zip.
  EXPECT_EQ(parts.at("file").filename, "data");
  EXPECT_EQ(parts.at("file").size, content.size());
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].at("cgi_request_method"), "Post");
}

TEST_F(CurlHelpersTest, FailedUploadReportsTheFileNameAndSizeNotItsContent) {
  Fault refused;
  refused.status = 503;
  Backend().SetFault(Scenario::kUploadPath, refused);
  const std::wstring pack = Target(L"pack.zip");
  WriteHostFile(Host(pack), "private diagnosis bytes");

  const HttpResult result = CurlUploadFile(Backend().Url(Scenario::kUploadPath), pack);

  EXPECT_EQ(result.http_code, 503);
  ASSERT_EQ(Events().size(), 1u);
  // The body text has 23 bytes. The event names the file without its folder, so neither the
  // content nor the local path is reported.
  EXPECT_EQ(Events()[0].at("cgi_request_body"), "pack.zip (23 bytes)");
}

TEST_F(CurlHelpersTest, UploadOfUnreadableFileFailsWithoutRequest) {
  // Nothing creates this file, so the helper fails on opening it, before any request.
  const HttpResult result = CurlUploadFile(Backend().Url(Scenario::kUploadPath), L"C:\\Downloads\\missing.zip");
  EXPECT_EQ(result.error_code, 2);
  EXPECT_EQ(result.http_code, 0);
  EXPECT_TRUE(Backend().Requests().empty());
  EXPECT_TRUE(Events().empty());
}

}  // namespace
}  // namespace http_test
