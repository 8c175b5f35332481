// dlget as a user meets it: a target it can never write fails before a byte is fetched, and each
// way of not reaching the server gets a message of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "backend/test_backend.h"
#include "fixtures/closed_port.h"
#include "fixtures/scratch_root.h"
#include "teemo/teemo.h"
#include "tool_run.h"

namespace tools_test {
namespace {

namespace fs = std::filesystem;
constexpr char kDlget[] = "platform/downloader/dlget";

class DlgetTest : public fixtures::RootTest {
 protected:
  DlgetTest() { backend_.SetFile({"/files/big.bin", 64 * 1024 * 1024, 7, std::nullopt}); }
  backend::TestBackend backend_{backend::Scenario{}};
};

TEST_F(DlgetTest, ATargetItCannotWriteFailsBeforeAnyByteIsFetched) {
  const fs::path folder = root_.Path() / "downloads";
  fs::create_directories(folder);
  const struct {
    std::string target;
    int exit_code;
    std::string says;
  } cases[] = {
      {folder.string(), teemo::INVALID_TARGET_FILE_PATH, folder.string() + ": is a folder; name the file to write"},
      {(folder / "missing" / "big.bin").string(), teemo::INVALID_TARGET_FILE_PATH,
       "its folder " + (folder / "missing").string() + " does not exist"},
      {"/proc/big.bin", teemo::OPEN_TARGET_FILE_FAILED, "its folder /proc cannot be written"},
      {"Q:\\big.bin", teemo::INVALID_TARGET_FILE_PATH, "the machine has no such drive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const fixtures::ToolRun run = RunProgram(kDlget, {backend_.Url("/files/big.bin"), c.target});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
  EXPECT_TRUE(backend_.Requests("/files/big.bin").empty());
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_FALSE(fs::exists(folder.string() + ".teemo_part"));
}

TEST_F(DlgetTest, EachWayOfNotReachingTheServerHasItsOwnMessage) {
  const fixtures::ClosedPort closed;
  const std::string target = (root_.Path() / "big.bin").string();
  const std::string closed_url = "https://127.0.0.1:" + std::to_string(closed.port()) + "/files/big.bin";
  // A root without the back end's CA: its certificate is trusted by nothing there.
  const fs::path stranger = root_.Path() / "stranger-root";
  // A host name with a label longer than 63 characters: the resolver refuses it without asking any
  // name server, so no query leaves this machine.
  const std::string unknown_host_url = "https://" + std::string(70, 'a') + ".invalid/files/big.bin";
  const struct {
    std::string url;
    std::string shell_setup;
    std::string says;
  } cases[] = {
      {unknown_host_url, "", "the server's name could not be looked up"},
      {closed_url, "", "no connection to the server: it was refused"},
      {backend_.Url("/files/big.bin"), "export PLATFORM_ROOT='" + stranger.string() + "'",
       "the server's certificate is not trusted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const fixtures::ToolRun run = RunProgram(kDlget, {c.url, target}, c.shell_setup);
    EXPECT_EQ(run.exit_code, teemo::NETWORK_FAILED) << run.output;
    EXPECT_NE(run.output.find("dlget: NETWORK_FAILED: " + c.says), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace tools_test
