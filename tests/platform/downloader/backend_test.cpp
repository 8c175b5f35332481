// The test back end's JSON answers, upload endpoint, faults and request records, seen through a
// verifying libcurl client.
#include <curl/curl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "backend/test_backend.h"
#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

// `code` tells how the transfer itself went (connection, TLS), `status` what HTTP answered. A 404
// or 500 still gives CURLE_OK, because Send does not set CURLOPT_FAILONERROR, and `status` stays 0
// when no response came.
struct Reply {
  long status = 0;
  CURLcode code = CURLE_OK;
  std::string body;
};

// libcurl may hand over one body in several pieces, so the bytes are appended. Returning any
// number other than size * count would make libcurl end the transfer with CURLE_WRITE_ERROR.
std::size_t Append(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// The arguments choose the method: with both pointers null it is a GET, a `json_body` makes it a
// POST, and a form from `make_form` makes it a multipart POST.
Reply Send(const std::string& url, const std::string* json_body, curl_mime* (*make_form)(CURL*) = nullptr) {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Duv-Access-Businessid: pc_kio");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Turns off proxies for all hosts, those set by environment variables included, so the request
  // goes straight to the back end.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CAINFO, platform::SystemRoot::Get().CaBundle().c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_mime* form = make_form ? make_form(curl) : nullptr;
  if (form) curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
  // libcurl keeps this pointer without copying the text, so the caller's string has to live until
  // curl_easy_perform returns.
  if (json_body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json_body->c_str());
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // The handle uses the form and the header list during the transfer, so they are freed after it.
  // A null form is accepted.
  curl_mime_free(form);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

class BackendTest : public fixtures::RootTest {};

TEST_F(BackendTest, AnswersPostsFromTheScenarioAndRecordsThem) {
  const auto scenario = backend::Scenario::FromJson(nlohmann::json::parse(R"({
    "posts": [
      {"path": "/v3/pckio_client_update", "body": {"code": 0, "data": {"version": "5.1"}}},
      {"path": "/pc_kio/pckio_get_downloader_policy", "body": {"msg": "SUCCESS"},
       "fault": {"status": 500, "times": 1}}
    ]})"));
  backend::TestBackend server(scenario);
  const std::string request = R"({"guid":"ab"})";

  const auto update = Send(server.Url(backend::Scenario::kClientUpdatePath), &request);
  ASSERT_EQ(update.code, CURLE_OK);
  EXPECT_EQ(update.status, 200);
  EXPECT_EQ(nlohmann::json::parse(update.body)["data"]["version"], "5.1");

  // The fault has "times": 1, so this first request uses it up with a 500 and the next one gets
  // the scenario's body.
  EXPECT_EQ(Send(server.Url(backend::Scenario::kDownloaderPolicyPath), &request).status, 500);
  const auto policy = Send(server.Url(backend::Scenario::kDownloaderPolicyPath), &request);
  EXPECT_EQ(policy.status, 200) << "the fault applied once";
  EXPECT_EQ(nlohmann::json::parse(policy.body)["msg"], "SUCCESS");

  const auto records = server.Requests(backend::Scenario::kClientUpdatePath);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].method, "POST");
  EXPECT_EQ(records[0].body, request);
  EXPECT_EQ(records[0].headers.find("Duv-Access-Businessid")->second, "pc_kio");
  EXPECT_TRUE(server.TakeUnexpected().empty());
}

TEST_F(BackendTest, UploadRecordsTheParts) {
  backend::TestBackend server(backend::Scenario{});
  const auto reply = Send(server.Url(backend::Scenario::kUploadPath), nullptr, [](CURL* curl) {
    curl_mime* form = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "cache-control:");
    curl_mime_data(part, "no-cache", CURL_ZERO_TERMINATED);
    part = curl_mime_addpart(form);
    curl_mime_name(part, "file");
    curl_mime_filename(part, "data");
    curl_mime_data(part, "0123456789", 10);
    return form;
  });
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(nlohmann::json::parse(reply.body)["code"], 0);
  const auto records = server.Requests(backend::Scenario::kUploadPath);
  ASSERT_EQ(records.size(), 1u);
  const auto& parts = records[0].parts;
  const auto file = std::find_if(parts.begin(), parts.end(), [](const backend::UploadPart& p) { return p.name == "file"; });
  ASSERT_NE(file, parts.end());
  EXPECT_EQ(file->filename, "data");
  EXPECT_EQ(file->size, 10u);
}

TEST_F(BackendTest, UnknownPathsAreRecordedAsUnexpected) {
  backend::TestBackend server(backend::Scenario{});
  EXPECT_EQ(Send(server.Url("/not/served"), nullptr).status, 404);
  // Taking the list also empties it. Left in place, the entry would fail this test when `server`
  // goes, as the last test shows.
  const auto unexpected = server.TakeUnexpected();
  ASSERT_EQ(unexpected.size(), 1u);
  EXPECT_EQ(unexpected[0].path, "/not/served");
  EXPECT_TRUE(server.TakeUnexpected().empty()) << "taken once";
}

// Requests one path that the empty scenario does not serve, then ends the back end.
void RequestUnservedPath() {
  // `server` is destroyed on return, and the failure is raised then, still inside the statement
  // that the next test watches.
  backend::TestBackend server(backend::Scenario{});
  Send(server.Url("/not/served"), nullptr);
}

TEST_F(BackendTest, AnUntakenUnexpectedRequestFailsTheTestThatMadeIt) {
  // Passes on exactly one non-fatal failure, raised on this thread, whose text contains the given
  // string.
  EXPECT_NONFATAL_FAILURE(RequestUnservedPath(), "test back end: unexpected request GET /not/served");
}

}  // namespace
