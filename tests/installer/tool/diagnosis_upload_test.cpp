// The diagnosis upload against the test back end: the form and the unencoded remote key in the
// query, what counts as a failure, and which service api debug mode picks.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>

#include "common/feedback/diagnosis.h"
#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"
#include "feedback_fixture.h"
#include "fixtures/closed_port.h"

namespace {

using backend::Scenario;

// The slashes in the key matter: the query has to carry them as they stand, so the target check
// below fails if they are percent-encoded.
constexpr char kKey[] = "corvane/diagnosis/2026/12/17/0123456789abcdef0123456789abcdef/17661234567890000.7z";
constexpr wchar_t kPack[] = L"C:\\pack.7z";
// There is no zero byte among the escapes, so the string built from the literal keeps all 17
// bytes, the size the "file" part must report.
const std::string kPackBytes = "7z\xBC\xAF\x27\x1C pack bytes";

class DiagnosisUploadTest : public FeedbackTest {
 protected:
  // The base fixture is set up first, then the pack is written through Host(), so the tests can
  // name it by its Windows path.
  void SetUp() override {
    FeedbackTest::SetUp();
    Write(Host(kPack), kPackBytes);
  }
};

TEST_F(DiagnosisUploadTest, PackGoesUpAsTheFormUnderItsKey) {
  backend::TestBackend& server = StartBackend();

  EXPECT_TRUE(diagnosis::Upload(kKey, kPack));

  const auto requests = server.Requests(Scenario::kUploadPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, std::string(Scenario::kUploadPath) + "?remote_path=" + kKey);
  std::map<std::string, backend::UploadPart> parts;
  // Keying by name lets the checks ignore the order of the parts. A repeated name would collapse
  // into one entry, so the count of 3 below is of distinct names.
  for (const auto& part : requests[0].parts) parts[part.name] = part;
  ASSERT_EQ(parts.size(), 3u);
  // These two names look like headers, colon included, but they travel as form fields. Only their
  // sizes are compared: 8 bytes for "no-cache" and 19 for "multipart/form-data".
  EXPECT_EQ(parts.at("cache-control:").size, std::string("no-cache").size());
  EXPECT_EQ(parts.at("content-type:").size, std::string("multipart/form-data").size());
  EXPECT_EQ(parts.at("file").filename, "data");
  EXPECT_EQ(parts.at("file").size, kPackBytes.size());
  EXPECT_TRUE(server.TakeUnexpected().empty());
}

TEST_F(DiagnosisUploadTest, StatusFromFourHundredIsAFailure) {
  backend::TestBackend& server = StartBackend();
  // 399 and 400 sit on either side of the limit, and 503 covers the server errors. Each round sets
  // a new answer for the same path before it uploads.
  for (const auto& [status, accepted] : {std::pair{399, true}, std::pair{400, false}, std::pair{503, false}}) {
    backend::Fault answer;
    answer.status = status;
    server.SetFault(Scenario::kUploadPath, answer);

    EXPECT_EQ(diagnosis::Upload(kKey, kPack), accepted) << status;
  }

  // Error code 0 beside the http code shows that the transfer itself went through and the status
  // alone made the upload fail.
  EXPECT_TRUE(WaitForLog("upload diagnosis fail, error code [0], http code [400]"));
  EXPECT_TRUE(WaitForLog("upload diagnosis fail, error code [0], http code [503]"));
  // The absence is checked after both waits: the 399 upload ran first, so a line for it would
  // normally be in the log by now.
  EXPECT_EQ(InstallerLog().find("http code [399]"), std::string::npos);
}

TEST_F(DiagnosisUploadTest, NothingAtThePathSendsNothing) {
  backend::TestBackend& server = StartBackend();

  EXPECT_FALSE(diagnosis::Upload(kKey, L"C:\\missing.7z"));

  // Requests() without a path covers the whole server, so a request to some other address would
  // show up too.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DiagnosisUploadTest, ApiDebugModeUsesTheTestService) {
  // The production address leads to a closed port while the test service is up, so a successful
  // upload can only have gone to the test service.
  const fixtures::ClosedPort production;
  backend::TestBackend& server = StartBackend();
  const std::string test_base = server.Url("");
  Describe({{"settings",
             {{"diagnosis_upload_base_url", "https://127.0.0.1:" + std::to_string(production.port())},
              {"diagnosis_upload_test_base_url", test_base}}}});

  EXPECT_FALSE(diagnosis::Upload(kKey, kPack));
  EXPECT_TRUE(server.Requests().empty());

  const std::wstring product_key = MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther);
  // The flag changes between two uploads of one process, so the second passes only if Upload does
  // not hold on to the mode it found the first time.
  registry::WriteQword(HKEY_CURRENT_USER, product_key, L"api_debug_mode", 1);
  EXPECT_TRUE(diagnosis::Upload(kKey, kPack));
  EXPECT_EQ(server.Requests(Scenario::kUploadPath).size(), 1u);
}

}  // namespace
