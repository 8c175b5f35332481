// Installer-state messages to the store's client library (the store peer), and cancel through the
// uninstaller: "Uninstall.exe" of the client component (a process peer that reports how it was
// started) gets the forced cancel options; without it nothing starts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <thread>

#include "common/ipc/ipc_manager.h"
#include "common/config/multi_inst.h"
#include "fixtures/child_process.h"
#include "store_peer_files.h"
#include "fixtures/scratch_root.h"
#include "tool/cancel_install.h"
#include "tool/installer_state.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;

class CancelInstallTest : public fixtures::RootTest {
 protected:
  void SetUp() override { MultiInst::GetInstance().Init(L"Corvane"); }
  static fs::path Reports() { return platform::SystemRoot::Get().Path() / "peer-reports"; }
};

TEST_F(CancelInstallTest, TheUninstallerIsStartedInItsForcedCancelMode) {
  const std::wstring folder = MultiInst::GetInstance().GetComponentDir(ComponentType::kStore, true);
  fs::copy_file(PROCESS_PEER, *platform::HostPath(folder + L"\\Uninstall.exe"));
  fs::create_directories(platform::SystemRoot::Get().Path() / "peer-options");
  std::ofstream(platform::SystemRoot::Get().Path() / "peer-options" / "Uninstall.exe") << "--report\n";

  Uninstall();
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
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(Reports()));
}

// One record, sent to both namespaces, as a JSON text; "hwnd" only when given.
TEST_F(CancelInstallTest, AnInstallerStateGoesToTheLibraryInBothNamespaces) {
  store_peer::WriteScript({{"lifetime_ms", 20000}});
  fixtures::ChildProcess library({store_peer::Install(root_.Path() / "store").string()});
  ASSERT_TRUE(store_peer::WaitForLine([](const nlohmann::json& line) { return line.contains("ready"); }));
  ipc::Init(ipc::kClientInstaller);
  SendInstallerState("end_install", "", std::nullopt);
  SendInstallerState("start_install", "Brenvik", 4242);
  const auto all_arrived = [] { return store_peer::Received(80005).size() >= 4; };
  for (int i = 0; i < 500 && !all_arrived(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ipc::Shutdown();
  store_peer::StopAll();
  std::multiset<std::string> texts;
  for (const auto& lines : store_peer::Records()) {
    for (const auto& line : lines) {
      if (line.contains("received") && line["received"]["msg_id"] == 80005)
        texts.insert(line["ns"].get<std::string>() + " " + line["received"]["data"].get<std::string>());
    }
  }
  EXPECT_EQ(texts, (std::multiset<std::string>{R"(Global {"product_id":"","state":"end_install"})",
                                               R"(Local {"product_id":"","state":"end_install"})",
                                               R"(Global {"hwnd":4242,"product_id":"Brenvik","state":"start_install"})",
                                               R"(Local {"hwnd":4242,"product_id":"Brenvik","state":"start_install"})"}));
}

}  // namespace
