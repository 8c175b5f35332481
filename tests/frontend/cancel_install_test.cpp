// Cancel through the uninstaller: "Uninstall.exe" of the client component (a process peer that
// reports how it was started) gets the forced cancel options; without it nothing starts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

#include "common/multi_inst.h"
#include "fixtures/scratch_root.h"
#include "tool/cancel_install.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;

class CancelInstallTest : public fixtures::RootTest {
 protected:
  void SetUp() override { MultiInst::GetInstance().Init(L"Corvane"); }
  // Tests take a file in this folder as proof that the peer was started, and a missing folder as
  // proof that it was not.
  static fs::path Reports() { return platform::SystemRoot::Get().Path() / "peer-reports"; }
};

TEST_F(CancelInstallTest, TheUninstallerIsStartedInItsForcedCancelMode) {
  const std::wstring folder = MultiInst::GetInstance().GetComponentDir(ComponentType::kStore, true);
  fs::copy_file(PROCESS_PEER, *platform::HostPath(folder + L"\\Uninstall.exe"));
  fs::create_directories(platform::SystemRoot::Get().Path() / "peer-options");
  // The options file bears the name of the program it is for. The temporary stream closes at the
  // end of the statement, so the file is complete before the peer starts.
  std::ofstream(platform::SystemRoot::Get().Path() / "peer-options" / "Uninstall.exe") << "--report\n";

  Uninstall();
  // Up to 500 waits of 20 ms, about ten seconds. exists() is asked first because is_empty() throws
  // on a missing path.
  for (int i = 0; i < 500 && (!fs::exists(Reports()) || fs::is_empty(Reports())); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(Reports()) && !fs::is_empty(Reports()));
  const nlohmann::json report = nlohmann::json::parse(std::ifstream(fs::directory_iterator(Reports())->path()));
  const std::string command_line = report["command_line"];
  EXPECT_NE(command_line.find("Uninstall.exe\" --cancel-install \"1\" --force-uninstall \"1\" "), std::string::npos)
      << command_line;
}

TEST_F(CancelInstallTest, AMissingUninstallerStartsNothing) {
  MultiInst::GetInstance().GetComponentDir(ComponentType::kStore, true);
  Uninstall();
  // Gives a peer started by mistake time to leave its report before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(Reports()));
}

}  // namespace
