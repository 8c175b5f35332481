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
#include "fixtures/wait_until.h"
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
  // The peer writes its report beside it first and renames it into place when whole.
  fs::path report_file;
  const auto report_written = [&] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Reports(), error))
      if (entry.path().extension() == ".json") report_file = entry.path();
    return !report_file.empty();
  };
  ASSERT_TRUE(fixtures::WaitUntil(report_written, std::chrono::seconds(60)));
  const nlohmann::json report = nlohmann::json::parse(std::ifstream(report_file));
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
  fixtures::WaitUntil([] { return store_peer::Received(80005).size() >= 4; }, std::chrono::seconds(60));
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
