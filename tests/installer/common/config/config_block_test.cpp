// The install-configuration block: the reader over stamped files, and the real installer run
// in a fresh root with a stamped copy of itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>

#include "backend/test_backend.h"
#include "common/config/config_block.h"
#include "common/config/multi_inst.h"
#include "fixtures/child_limit.h"
#include "fixtures/deep_input.h"
#include "fixtures/install_config_block.h"
#include "fixtures/installer_run.h"
#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;
using fixtures::ConfigBlockOptions;

constexpr char kJson[] = R"({"channel_id":2700,"install_mode":2,"extra_info":{"k":"v"}})";

class ConfigBlockTest : public fixtures::RootTest {
 protected:
  // Writes `prefix` and the block into a file on drive C and returns its Windows path.
  std::wstring StampedFile(const ConfigBlockOptions& options) {
    return RawFile(std::string(64, 'P') + fixtures::ConfigBlockBytes(options));
  }

  std::wstring RawFile(const std::string& bytes) {
    std::ofstream(root_.Path() / "drives" / "C" / "stamped.bin", std::ios::binary | std::ios::trunc) << bytes;
    return L"C:\\stamped.bin";
  }
};

TEST_F(ConfigBlockTest, ReadsTheTextUpToThePadding) {
  const auto result = config_block::Read(StampedFile({kJson, true, 13}));
  EXPECT_EQ(result.status, config_block::Status::kOk);
  EXPECT_EQ(result.text, kJson);
}

TEST_F(ConfigBlockTest, PayloadWithoutPaddingIsWhole) {
  const auto result = config_block::Read(StampedFile({kJson, false}));
  EXPECT_EQ(result.status, config_block::Status::kOk);
  EXPECT_EQ(result.text, kJson);
}

TEST_F(ConfigBlockTest, RefusesDamagedBlocks) {
  struct Case {
    ConfigBlockOptions options;
    config_block::Status status;
  };
  const Case cases[] = {
      {{kJson, true, 0, false}, config_block::Status::kNoBlock},
      {{kJson, true, 0, true, true}, config_block::Status::kDigestMismatch},
      {{kJson, true, 0, true, false, true}, config_block::Status::kOk},
  };
  for (const auto& c : cases) EXPECT_EQ(config_block::Read(StampedFile(c.options)).status, c.status);

  // A length beyond the file, a zero length, a digest not ended by a 0 byte, a file too short.
  std::string block = fixtures::ConfigBlockBytes({kJson});
  std::string too_long = block;
  too_long[block.size() - 38 + 3] = '\x7F';
  EXPECT_EQ(config_block::Read(RawFile(too_long)).status, config_block::Status::kNoBlock);
  std::string unterminated = block;
  unterminated[block.size() - 2] = 'A';
  EXPECT_EQ(config_block::Read(RawFile(unterminated)).status, config_block::Status::kDigestMismatch);
  std::ofstream(root_.Path() / "drives" / "C" / "short.bin") << "tiny";
  EXPECT_EQ(config_block::Read(L"C:\\short.bin").status, config_block::Status::kTrailerUnreadable);
  EXPECT_EQ(config_block::Read(L"C:\\missing.bin").status, config_block::Status::kFileUnreadable);
}

// A stamped installer started in the root: what it logged and wrote to the registry. Its back end
// says no to the self update and refuses the component list, so a silent run ends at once with
// kClientUpdateReplyUnusable (6) instead of retrying a closed port.
class StampedInstallerTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    backend_.SetPost({backend::Scenario::kDownloaderPolicyPath,
                      {{"msg", "SUCCESS"}, {"data", {{"need_update", 0}, {"policy_id", 0}, {"supply_id", false}, {"download_url", ""}}}},
                      200,
                      std::nullopt});
    backend_.SetClientUpdate({std::nullopt, std::nullopt, {{200, {{"code", 1}}, 0}}});
    const std::string host = "127.0.0.1:" + std::to_string(backend_.Port());
    platform::SystemRoot::Get().PatchMachine({{"settings", {{"backend_host", host}, {"backend_test_host", host}}}});
  }

  backend::TestBackend backend_{backend::Scenario{}};

  fixtures::InstallerRun RunStamped(const ConfigBlockOptions* options, const std::wstring& arguments = L"") {
    return fixtures::RunInstaller(root_.Path(), options, arguments);
  }
};

TEST_F(StampedInstallerTest, ReadsItsBlockForEachForm) {
  // Every run is silent (install_mode 2 from the block, or "--mode 2" where the block does not
  // say it): the engine runs and ends on the refused component list.
  struct Case {
    std::optional<ConfigBlockOptions> options;
    const char* line;
    const char* merged;
    const wchar_t* arguments;
  };
  const Case cases[] = {
      {ConfigBlockOptions{kJson}, "install source: {\"channel_id\":2700",
       R"(install source after merge: {"channel_id":2700,"extra_info":{"k":"v"},"install_mode":2})", L""},
      {std::nullopt, "compare magic failed.", "install source after merge: null", L"--mode 2"},
      {ConfigBlockOptions{kJson, true, 0, true, true}, "install json md5 mismatch", "install source after merge: null",
       L"--mode 2"},
      {ConfigBlockOptions{kJson, true, 0, true, false, true}, "install source: {",
       R"(install source after merge: {"channel_id":2700,)", L""},
      {ConfigBlockOptions{R"({"install_mode":"2","channel_id":2900})"}, "json to struct error",
       R"(install source after merge: {"install_mode":"2","channel_id":2900})", L"--mode 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const fixtures::InstallerRun run = RunStamped(c.options ? &*c.options : nullptr, c.arguments);
    EXPECT_EQ(run.exit_code, 6u) << run.log;
    EXPECT_TRUE(run.Logged(c.line)) << run.log;
    EXPECT_TRUE(run.Logged(c.merged)) << run.log;
  }
}

TEST_F(StampedInstallerTest, CommandLineAndFromSourceOverrideTheBlock) {
  const ConfigBlockOptions options{R"({"channel_id":2700,"report_info":{"a":1,"b":1}})"};
  // A silent run: its failing install removes the product key again, so the forced channel is
  // read where the engine uses it, in its request for the component list.
  const fixtures::InstallerRun run = RunStamped(&options, LR"(--force-channel 5 --mode=2 --from-source "{\"report_info\":{\"b\":2}}")");
  EXPECT_EQ(run.exit_code, 6u) << run.log;
  EXPECT_TRUE(run.Logged(R"(install source after merge: {"channel_id":2700,"report_info":{"a":1,"b":2}})")) << run.log;
  EXPECT_TRUE(run.Logged("[ForceChannel][Origin]:2700 [Force]: 5")) << run.log;
  EXPECT_TRUE(run.Logged("[PullupType]: 1 [InstallMode]: 2")) << run.log;
  EXPECT_TRUE(run.Logged("set channel id: 5")) << run.log;
  const auto requests = backend_.Requests(backend::Scenario::kClientUpdatePath);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(nlohmann::json::parse(requests.front().body).value("supply_channel", 0), 5);
}

TEST_F(StampedInstallerTest, AResumeWithoutATaskEndsStartUp) {
  const fixtures::InstallerRun run = RunStamped(nullptr, L"--auto-continue-install 1");
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_TRUE(run.Logged("auto continue install but not find task info. abort!!")) << run.log;
  EXPECT_TRUE(run.Logged("GConfig init failed")) << run.log;
}

// Deep nesting is refused on every way JSON comes in, with about the stack of a Windows main
// thread. From-source text stays below the host's 128 KiB limit for one argument.
TEST_F(StampedInstallerTest, DeeplyNestedJsonIsRefusedOnEveryEntry) {
  const std::string deep = fixtures::NestedJsonArrays(100000);
  MultiInst::GetInstance().Init(L"Corvane");
  const auto folder = platform::HostPath(MultiInst::GetInstance().GetDataDir() + L"\\continue_install_task");
  struct Case {
    const char* entry;
    std::optional<ConfigBlockOptions> block;
    std::wstring arguments;
    std::string task;
    const char* line;
    DWORD exit_code;  // silent runs end on the refused component list
  };
  const Case cases[] = {
      {"block", ConfigBlockOptions{deep}, L"--mode 2", "", "parse install json failed: ", 6},
      {"from-source", std::nullopt,
       LR"(--mode 2 --from-source {\"a\":)" + std::wstring(60000, L'[') + std::wstring(60000, L']') + L"}", "",
       "merge install json failed.", 6},
      {"resume task", std::nullopt, L"--mode 2 --auto-continue-install 1",
       nlohmann::json{{"count", 1}, {"display_name", ""}, {"installer_param", deep}, {"timestamp", 0}}.dump(),
       "parse install json failed: ", 6},
      {"task file", std::nullopt, L"--auto-continue-install 1", deep, "try get task info. parse json failed", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    if (!c.task.empty()) {
      std::filesystem::create_directories(*folder);
      std::ofstream(*folder / "task.json", std::ios::trunc) << c.task;
    }
    fixtures::InstallerRun run;
    {
      fixtures::ChildLimit stack(RLIMIT_STACK, 1024 * 1024);
      run = RunStamped(c.block ? &*c.block : nullptr, c.arguments);
    }
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_TRUE(run.Logged(c.line)) << run.log.substr(0, 2000);
    EXPECT_TRUE(run.Logged("install source after merge: null") || run.Logged("GConfig init failed")) << run.log.substr(0, 2000);
  }
}

}  // namespace
