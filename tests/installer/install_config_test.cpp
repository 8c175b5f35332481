// Reading the install configuration: strict JSON types, the from-source merge, the resume task.
#include <gtest/gtest.h>

#include <fstream>

#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"
#include "common/base/strict_json.h"
#include "fixtures/deep_input.h"
#include "fixtures/scratch_root.h"
#include "global_config.h"
#include "tool/auto_continue_install.h"
#include "win32/system_root.h"

namespace {

using nlohmann::json;

struct JsonCase {
  const char* text;
  bool accepted;
};

// Makes a failing case appear as its JSON text; without it the test library would print the raw
// bytes of the struct.
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.text; }

class FromJsonTable : public ::testing::TestWithParam<JsonCase> {};

TEST_P(FromJsonTable, AcceptsOnlyTheRightTypes) {
  InstallConfig config;
  // Parsing happens inside the lambda too, but each text is valid JSON, so an exception can come
  // only from the field types. A different kind of exception fails the refused cases.
  const auto read = [&] { InstallConfig::FromJson(json::parse(GetParam().text), config); };
  if (GetParam().accepted) {
    EXPECT_NO_THROW(read());
  } else {
    EXPECT_THROW(read(), json::type_error);
  }
}

// Range counts as well as type: -2147483648 still fits install_mode, while 2147483648 and 3e9 do
// not, and channel_id takes neither -1 nor 1e30. A boolean passes for ctrl_code but not for the
// other two. One wrong element refuses the whole image list, report_info and extra take any JSON,
// and a top-level array is accepted without being read as fields.
INSTANTIATE_TEST_SUITE_P(
    Types, FromJsonTable,
    ::testing::Values(JsonCase{R"({"install_mode":2,"channel_id":2700})", true},
                      JsonCase{R"({"install_mode":"2"})", false},
                      JsonCase{R"({"install_mode":true})", false},
                      JsonCase{R"({"ctrl_code":true})", true},
                      JsonCase{R"({"channel_id":true})", false},
                      JsonCase{R"({"channel_id":-1})", false},
                      JsonCase{R"({"channel_id":2.9})", true},
                      JsonCase{R"({"channel_id":1e30})", false},
                      JsonCase{R"({"install_mode":3e9})", false},
                      JsonCase{R"({"install_mode":-2147483648})", true},
                      JsonCase{R"({"install_mode":2147483648})", false},
                      JsonCase{R"({"carousel_image_url":["a",1]})", false},
                      JsonCase{R"({"report_info":[1,{"a":null}],"extra":{"x":1}})", true},
                      JsonCase{R"([1,2])", true}));

TEST(InstallConfigTest, NumbersAreTruncatedAndBooleansCountWhereAllowed) {
  InstallConfig config;
  InstallConfig::FromJson(json::parse(R"({"channel_id":2700.9,"ctrl_code":true,"install_mode":-1.5,
                                          "create_desktop_link":false})"),
                          config);
  EXPECT_EQ(config.channel_id, 2700u);
  EXPECT_EQ(config.ctrl_code, 1);
  // The fraction is dropped toward zero, so -1.5 becomes -1 and not -2.
  EXPECT_EQ(config.install_mode, -1);
  EXPECT_EQ(config.create_desktop_link, 0);
}

TEST(InstallConfigTest, ToJsonWritesWhatFromJsonReads) {
  InstallConfig config;
  config.app_id = "com.example";
  config.carousel_image_url = std::vector<std::string>{"https://127.0.0.1/a.png"};
  config.ctrl_code = 6;
  config.client_type = -1;
  const json written = config.ToJson();
  // Fields without a value are left out altogether and not written as null.
  EXPECT_FALSE(written.contains("report_info"));
  EXPECT_FALSE(written.contains("auto_authorize"));
  // The JSON library keeps signed and unsigned numbers apart, and this pins the kind as well as
  // the value; client_type must still be able to hold -1.
  EXPECT_TRUE(written["ctrl_code"].is_number_unsigned());
  EXPECT_EQ(written["client_type"], -1);

  InstallConfig read;
  // The written JSON has no channel_id, so the final comparison holds only if FromJson clears a
  // field that its input lacks. Old values do not survive a read.
  read.channel_id = 1;
  InstallConfig::FromJson(written, read);
  EXPECT_EQ(read.ToJson(), written);
}

// The bounded parse counts only brackets outside strings, and refuses the 65th level before the
// library builds anything (a 100,000-deep text on a 1 MiB stack).
TEST(StrictJsonTest, ParseRefusesNestingBeyondTheLimit) {
  // Wraps inner in depth pairs of brackets, so nested(2, "1") is [[1]].
  const auto nested = [](int depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  // Objects and arrays share one count: 63 arrays around an object make 64 levels and pass, 64
  // around it make 65 and fail. Brackets in a string are free, and an escaped quote does not end
  // the string. An escaped backslash does not escape the quote after it, so there the string ends
  // and the 65 brackets that follow count.
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {nested(64), true},
      {nested(65), false},
      {nested(63, R"({"a":1})"), true},
      {nested(64, R"({"a":1})"), false},
      {nested(64, R"("[[[{{{")"), true},
      {nested(64, R"("\"[[[")"), true},
      {nested(64, R"("\\")") + std::string(65, '['), false},
      {"]]]" + nested(64), false},  // not JSON: refused by the parser itself
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    // Both entry points must agree on every text: TryParse reports a refusal as a discarded value,
    // Parse as a parse_error.
    EXPECT_EQ(!strict_json::TryParse(c.text).is_discarded(), c.accepted);
    if (c.accepted) {
      EXPECT_NO_THROW(strict_json::Parse(c.text));
    } else {
      EXPECT_THROW(strict_json::Parse(c.text), json::parse_error);
    }
  }
  fixtures::RunOnStack(1024 * 1024, [] {
    EXPECT_THROW(strict_json::Parse(std::string(100000, '{')), json::parse_error);
    // This text is balanced and valid JSON, so its depth alone is the reason for the refusal.
    EXPECT_TRUE(strict_json::TryParse(R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}").is_discarded());
  });
}

class InitInstallConfigTest : public fixtures::RootTest {
 protected:
  // The name has to be set before TaskFile is called, because the data folder comes from
  // MultiInst.
  void SetUp() override { MultiInst::GetInstance().Init(L"Corvane"); }

  static std::filesystem::path TaskFile() {
    return *platform::HostPath(MultiInst::GetInstance().GetDataDir() + L"\\continue_install_task\\task.json");
  }
  void WriteTask(const std::string& content) {
    std::filesystem::create_directories(TaskFile().parent_path());
    std::ofstream(TaskFile()) << content;
  }
};

// The test program carries no block, so the from-source JSON alone is the configuration.
TEST_F(InitInstallConfigTest, FromSourceAloneBecomesTheConfiguration) {
  // By the Windows quoting rules, \" inside a quoted argument is a plain quote, so the option's
  // value is {"app_id":"com.a","channel_id":2600}.
  GlobalConfig config(LR"(CorvaneInstaller.exe --from-source "{\"app_id\":\"com.a\",\"channel_id\":2600}")");
  ASSERT_TRUE(config.InitInstallConfig());
  EXPECT_TRUE(config.fetch_app_detail);
  EXPECT_EQ(config.install_config.Get().channel_id, 2600u);
  EXPECT_EQ(config.install_source, R"({"app_id":"com.a","channel_id":2600})");
  EXPECT_EQ(config.report_data, config.install_source);
}

TEST_F(InitInstallConfigTest, BrokenFromSourceStillNamesTheApp) {
  // The app_id sits inside an array, so it names no app, but the initialisation still succeeds.
  GlobalConfig config(LR"(CorvaneInstaller.exe --from-source "[{\"app_id\":1}]")");
  ASSERT_TRUE(config.InitInstallConfig());
  EXPECT_FALSE(config.fetch_app_detail);  // not an object
  GlobalConfig named(LR"(CorvaneInstaller.exe --from-source "{\"app_id\":5}")");
  ASSERT_TRUE(named.InitInstallConfig());
  EXPECT_TRUE(named.fetch_app_detail);                        // named, though the type is wrong
  EXPECT_EQ(named.install_config.Get().app_id, std::string());  // and the record keeps its defaults
}

struct ResumeCase {
  // Null stands for no task file at all, which is a different case from a file with unusable text.
  const char* task;
  bool accepted;
};

// Streaming a null character pointer is undefined, so the case without a task prints words
// instead.
void PrintTo(const ResumeCase& c, std::ostream* os) { *os << (c.task ? c.task : "no task"); }

// The base class is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second fixture base.
class ResumeTest : public InitInstallConfigTest, public ::testing::WithParamInterface<ResumeCase> {};

// Used or not, the task is gone afterwards with its Run value: an unusable one would otherwise
// start the installer at every log-on only to stop again.
TEST_P(ResumeTest, OnlyCountsOneAndTwoContinueAndTheTaskIsRemovedEitherWay) {
  if (GetParam().task) WriteTask(GetParam().task);
  const std::wstring run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  // Written and checked beforehand, so that finding it gone later proves removal and not that it
  // was never there.
  ASSERT_TRUE(registry::WriteString(HKEY_CURRENT_USER, run_key, L"CorvaneInstaller", L"\"C:\\CorvaneLauncher.exe\""));
  GlobalConfig config(LR"(CorvaneInstaller.exe --auto-continue-install 1 --from-source "{\"report_info\":{\"b\":2,\"c\":3}}")");
  EXPECT_EQ(config.InitInstallConfig(), GetParam().accepted);
  // Holds for refused tasks too, although the from-source JSON here names no app.
  EXPECT_TRUE(config.fetch_app_detail);
  EXPECT_FALSE(std::filesystem::exists(TaskFile()));
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, run_key, L"CorvaneInstaller", L"gone"), L"gone");
  // Accepted cases alone go on, because the next line parses the task text, which may be null or
  // not JSON.
  if (!GetParam().accepted) return;
  const json task = json::parse(GetParam().task);
  // The count is taken over as stored, 1 or 2, and not raised at this point.
  EXPECT_EQ(config.resume_count, task["count"].get<int>());
  const InstallConfig c = config.install_config.Get();
  EXPECT_EQ(c.channel_id, 2800u);
  // The two objects are merged key by key and from-source wins: a stays 1 from the task, b goes
  // from 1 to 2, and c is added as 3.
  EXPECT_EQ(*c.report_info, json::parse(R"({"a":1,"b":2,"c":3})"));
  // Comes from the ctrl_code of 2 in the task, as the command line gives none.
  EXPECT_EQ(config.ctrl_flags, 2);
}

// The count is pasted as text between two raw strings, so TASK(1) begins {"count":1. The
// installer_param is itself JSON held in a string, hence its escaped quotes.
#define TASK(count) \
  R"({"count":)" #count R"(,"display_name":"","installer_param":"{\"channel_id\":2800,\"ctrl_code\":2,\"report_info\":{\"a\":1,\"b\":1}}","timestamp":0})"

// Besides the counts on either side of the accepted range, a task is refused for a count in a
// string, a missing display_name, a negative timestamp or text that is not JSON.
INSTANTIATE_TEST_SUITE_P(Counts, ResumeTest,
                         ::testing::Values(ResumeCase{nullptr, false}, ResumeCase{TASK(0), false},
                                           ResumeCase{TASK(1), true}, ResumeCase{TASK(2), true},
                                           ResumeCase{TASK(3), false},
                                           ResumeCase{R"({"count":"1","display_name":"","installer_param":"{}","timestamp":0})", false},
                                           ResumeCase{R"({"count":1,"installer_param":"{}","timestamp":0})", false},
                                           ResumeCase{R"({"count":1,"display_name":"","installer_param":"{}","timestamp":-1})", false},
                                           ResumeCase{"not json", false}));

TEST_F(InitInstallConfigTest, ThePseudoProtocolIsEmptiedInTheStoredJson) {
  // The value holds escaped quotes inside JSON inside a JSON string, so emptying it must not stop
  // at the first inner quote. The note repeats the same address to show that the key decides what
  // is emptied, not the text.
  WriteTask(R"({"count":1,"display_name":"","installer_param":"{\"client_pseudo_protocol\":\"corvane://open?rid=7&n=\\\"q\\\"\",\"note\":\"corvane://open?rid=7\"}","timestamp":0})");
  GlobalConfig config(L"CorvaneInstaller.exe --auto-continue-install 1");
  ASSERT_TRUE(config.InitInstallConfig());
  // The record keeps the full value; just the two stored texts have it blanked.
  EXPECT_EQ(config.install_config.Get().client_pseudo_protocol, "corvane://open?rid=7&n=\"q\"");
  EXPECT_EQ(config.install_source, R"({"client_pseudo_protocol":"","note":"corvane://open?rid=7"})");
  EXPECT_EQ(config.report_data, config.install_source);
}

TEST_F(InitInstallConfigTest, CarouselImagesAreListed) {
  GlobalConfig config(LR"(CorvaneInstaller.exe --from-source "{\"carousel_image_url\":[\"u1\",\"u2\"]}")");
  ASSERT_TRUE(config.InitInstallConfig());
  const auto images = config.carousel_images.Get();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[1].url, "u2");
  // The list is filled from the configuration alone, in the given order, with each image still to
  // be loaded.
  EXPECT_FALSE(images[1].loaded);
}

}  // namespace
