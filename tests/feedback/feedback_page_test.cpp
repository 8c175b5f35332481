// The feedback buttons: the feedback page's address with every value percent-encoded, the
// support-group link, the diagnosis runs they start (at most one a minute, on the platform's
// clock) and what they put on the clipboard.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "common/file_helper.h"
#include "common/file_security.h"
#include "common/multi_inst.h"
#include "common/registry_helper.h"
#include "feedback_fixture.h"
#include "global_config.h"
#include "report/telvar_client.h"
#include "tool/feedback.h"
#include "win32/clock.h"

namespace {

using backend::Scenario;
using std::chrono::seconds;

// One tick is 100 nanoseconds, so a minute is 600,000,000 ticks.
constexpr std::int64_t kTicksPerSecond = 10'000'000;

// The query's values, percent-decoded; fails the test on a byte that should have been encoded.
std::map<std::string, std::string> QueryValues(const std::string& url) {
  std::map<std::string, std::string> values;
  const std::size_t query = url.find('?');
  if (query == std::string::npos) return values;
  // A value may hold unreserved characters and upper-case %XX escapes, and must run up to "&" or
  // the end. A pair with a raw byte, such as a=b|c, does not match and is missing from the map, so
  // the caller's at() throws or its map comparison fails.
  const std::regex pair(R"(([a-zA-Z]+)=((?:[A-Za-z0-9._~-]|%[0-9A-F]{2})*)(&|$))");
  for (auto it = std::sregex_iterator(url.begin() + query + 1, url.end(), pair); it != std::sregex_iterator(); ++it) {
    const std::string encoded = (*it)[2];
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      if (encoded[i] != '%') {
        decoded += encoded[i];
        continue;
      }
      // The pattern guarantees two hex digits after "%". For "%E9" this appends the byte 0xE9, and
      // i += 2 with the loop's own step passes all three characters; UTF-8 text comes back byte by
      // byte.
      decoded += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
    values[(*it)[1]] = std::move(decoded);
  }
  return values;
}

// The ticks at the end of a remote key of this device.
std::int64_t KeyTicks(const std::string& key) {
  // The whole key has to match, device id included. A mismatch is recorded as a failure and gives
  // 0 ticks, so the test goes on to its other checks.
  const std::regex shape("corvane/diagnosis/\\d{4}/\\d\\d/\\d\\d/" + TelvarClient::TelvarDeviceId() + "/(\\d+)\\.7z");
  std::smatch match;
  EXPECT_TRUE(std::regex_match(key, match, shape)) << key;
  return match.empty() ? 0 : std::stoll(match[1]);
}

class FeedbackPageTest : public FeedbackTest {
 protected:
  void SetUp() override {
    // The base set-up names the product first, because the registry key written below is asked
    // from the same MultiInst.
    FeedbackTest::SetUp();
    Describe({{"windows", {{"major", 10}, {"minor", 0}, {"build", 19045}}},
              {"display_devices", {{{"name", "Radeon RX 6600"}}, {{"name", "Radeon RX 6600"}}}},
              {"settings",
               {{"feedback_base_url", "https://support.example"},
                {"feedback_avatar_url", "https://static.example/img/logo.png"}}}});
    registry::WriteQword(HKEY_LOCAL_MACHINE, MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther),
                         L"ChannelId", 2107);
    // A minute after any run an earlier test started: the first request starts a run.
    platform::clock::SetManual(true);
    platform::clock::Advance(seconds(61));
  }

  void TearDown() override {
    // Runs have to end before the clock leaves manual mode and the codes are cleared. The
    // configuration is shared by the whole process: codes left over from one test would show up in
    // the next one's "code-0-d0-0-d1-0-d2-0-d3-0".
    EXPECT_TRUE(feedback::WaitForDiagnosisRuns(120000));
    platform::clock::SetManual(false);
    GlobalConfig& config = GlobalConfig::Instance();
    for (auto* code : {&config.install_error_code, &config.detail_code_0, &config.detail_code_1,
                       &config.detail_code_2, &config.detail_code_3})
      *code = 0;
  }

  // The remote keys that reached the upload service.
  static std::set<std::string> UploadedKeys(const backend::TestBackend& server) {
    std::set<std::string> keys;
    const std::string prefix = std::string(Scenario::kUploadPath) + "?remote_path=";
    // The key is what follows the fixed prefix of the request target. Being a set, the result
    // counts repeated requests for one key once.
    for (const auto& request : server.Requests(Scenario::kUploadPath)) keys.insert(request.target.substr(prefix.size()));
    return keys;
  }

  static std::string ClipboardText() {
    // The first "set" step wins; an empty string means that nothing was put on the clipboard.
    for (const auto& step : Journal("clipboard"))
      if (step["step"] == "set") return step["text"];
    return "";
  }
};

TEST_F(FeedbackPageTest, PageWithoutDiagnosisCarriesTheErrorSummaryEncoded) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.install_error_code = 1007;
  // Negative on purpose: after the separating hyphen the minus sign gives "d0--2". detail_code_1
  // stays unset and has to appear as "d1-0".
  config.detail_code_0 = -2;
  config.detail_code_2 = 5;
  config.detail_code_3 = 9;

  feedback::OpenFeedbackPage(false);

  const auto opened = WaitForJournal("url_opened", 1);
  ASSERT_EQ(opened.size(), 1u);
  const std::string url = opened[0]["url"];
  ASSERT_TRUE(url.starts_with("https://support.example/product/440012?nickname=")) << url;
  auto values = QueryValues(url);
  // One adapter name for the two devices, no separator.
  EXPECT_TRUE(std::regex_match(values["clientInfo"], std::regex(R"([^|]*\|Radeon RX 6600\|\d+)"))) << url;
  // The adapter part was checked by pattern, as its outer fields are not fixed here. With it
  // removed, the remaining values are compared as a whole map, which also catches a missing or an
  // extra one.
  values.erase("clientInfo");
  const std::string& id = TelvarClient::TelvarDeviceId();
  // Guards substr(28) below, which takes the last four of the 32 characters for the nickname and
  // would throw on an id shorter than 28.
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(values, (std::map<std::string, std::string>{
                        {"nickname", "隐士" + id.substr(28)},
                        {"avatar", "\"https://static.example/img/logo.png\""},
                        {"openid", id},
                        {"clientVersion", *config.install_config.Get().version},
                        {"osVersion", "windows|10.0.19045"},
                        {"customInfo", "corvane-install|code-1007-d0--2-d1-0-d2-5-d3-9|null|null|null|0"}}))
      << url;
  EXPECT_EQ(ClipboardText(), "");
}

TEST_F(FeedbackPageTest, AddressOfDefaultsListsEveryAdapterAndNullValues) {
  Describe({{"display_devices", {{{"name", "Radeon RX 6600"}}, {{"name", "Intel(R) UHD 770"}}}}});

  // Empty arguments come out as "null" or as the default version, and a three-character id appears
  // whole in the nickname. The adapters are expected in alphabetical order, Intel before Radeon,
  // though they were described the other way round.
  const auto values = QueryValues(feedback::BuildFeedbackUrl("abc", "", "", "", ""));

  EXPECT_EQ(values.at("nickname"), "隐士abc");
  EXPECT_TRUE(std::regex_match(values.at("clientInfo"), std::regex(R"([^|]*\|Intel\(R\) UHD 770;Radeon RX 6600\|\d+)")));
  EXPECT_EQ(values.at("clientVersion"), "1.0.0.0|1.0.0.0|Halvex");
  EXPECT_EQ(values.at("customInfo"), "null|null|null|null|null|0");
}

TEST_F(FeedbackPageTest, DiagnosisRunsAtMostOncePerMinute) {
  const backend::TestBackend& server = StartBackend();

  // Requests at 0, 59 and 60 seconds: the second falls inside the first run's minute, the third
  // right on its end. The refused request still returns a key with its own ticks, but nothing is
  // uploaded under it.
  const std::string first = feedback::UploadDiagnosis();
  platform::clock::Advance(seconds(59));
  const std::string too_soon = feedback::UploadDiagnosis();
  platform::clock::Advance(seconds(1));
  const std::string next = feedback::UploadDiagnosis();
  ASSERT_TRUE(feedback::WaitForDiagnosisRuns(120000));

  EXPECT_LT(KeyTicks(too_soon) - KeyTicks(first), 60 * kTicksPerSecond);
  EXPECT_GE(KeyTicks(next) - KeyTicks(first), 60 * kTicksPerSecond);
  EXPECT_EQ(UploadedKeys(server), (std::set<std::string>{first, next}));
  // Each run keeps its archive in a folder of its own that only administrators can change.
  const std::wstring temp = MultiInst::GetTempDir(TempSubDir::kRoot);
  // Folder and archive are both named after the ticks in the key, so a key leads to its archive;
  // the refused request must have left none.
  for (const auto& [key, packed] : {std::pair{first, true}, std::pair{too_soon, false}, std::pair{next, true}}) {
    const std::wstring name = L"CorvaneDiagnosis-" + std::to_wstring(KeyTicks(key));
    const std::wstring folder = JoinPath(temp, name);
    EXPECT_EQ(FileExists(JoinPath(folder, name + L".7z")), packed) << key;
    if (packed) {
      EXPECT_FALSE(IsWritableByOthers(JoinPath(folder, name + L".7z"))) << key;
    }
  }
}

TEST_F(FeedbackPageTest, GroupLinkWithDiagnosisPutsTheKeyOnTheClipboard) {
  const backend::TestBackend& server = StartBackend();
  const std::string link = "https://group.example/join?k=Ab1";

  // The refused address goes first: had it been opened, it would stand at opened[0] in place of
  // the link.
  feedback::OpenUrl("file:///C:/Windows/System32/calc.exe", false);
  feedback::OpenUrl(link, true);
  ASSERT_TRUE(feedback::WaitForDiagnosisRuns(120000));

  const auto opened = WaitForJournal("url_opened", 1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["url"], link);
  EXPECT_TRUE(WaitForLog("not a web address, not opened: file:///C:/Windows/System32/calc.exe"));
  const std::set<std::string> keys = UploadedKeys(server);
  // Stops here when nothing was uploaded, since begin() of an empty set must not be dereferenced.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(ClipboardText(), "Diagnosis Path: " + *keys.begin() + "\nChannel Id: 2107\ncode-0-d0-0-d1-0-d2-0-d3-0");
}

TEST_F(FeedbackPageTest, PageWithDiagnosisNamesTheRemoteKey) {
  const backend::TestBackend& server = StartBackend();

  feedback::OpenFeedbackPage(true);
  ASSERT_TRUE(feedback::WaitForDiagnosisRuns(120000));

  const std::set<std::string> keys = UploadedKeys(server);
  ASSERT_EQ(keys.size(), 1u);
  const auto opened = WaitForJournal("url_opened", 1);
  ASSERT_EQ(opened.size(), 1u);
  // With a diagnosis the remote key takes the second field, where the page without one carries the
  // error codes; those go to the clipboard instead. The key's slashes must arrive as %2F, or
  // QueryValues would drop the pair.
  EXPECT_EQ(QueryValues(opened[0]["url"]).at("customInfo"),
            "corvane-install|" + *keys.begin() + "|null|null|null|0");
  EXPECT_EQ(ClipboardText(), "Diagnosis Path: " + *keys.begin() + "\nChannel Id: 2107\ncode-0-d0-0-d1-0-d2-0-d3-0");
}

}  // namespace
