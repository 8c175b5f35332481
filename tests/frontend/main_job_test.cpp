// The installer's main job as a user starts it: the real CorvaneInstaller.exe, stamped with a
// silent install configuration, in a fresh root against the test back end serving two real
// component archives (the store client, whose setup installs it, and the engine, whose setup is
// the process peer), handing over to the store peer. Afterwards independent readers check what
// the install left: reg.exe for the registry, lnkinfo for the shortcuts, the setups' own records
// for their command lines, and the collector for the run's events.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "collector/collector.h"
#include "collector/test_keys.h"
#include "engine_fixture.h"
#include "fixtures/analytics_target.h"
#include "fixtures/child_process.h"
#include "fixtures/install_config_block.h"
#include "fixtures/seven_zip_archive.h"
#include "store_peer_files.h"
#include "store_peer_run_test.h"
#include "win32/system_root.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using fixtures::ArchiveEntry;
using nlohmann::json;
using Params = std::map<std::string, std::string>;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

fs::path Built(const char* relative) { return fixtures::BuildDir() / relative; }

// What an outside tool printed; the test fails when it did not end with 0.
std::string Tool(const std::vector<std::string>& argv) {
  const fixtures::ToolRun run = fixtures::RunTool(argv);
  EXPECT_EQ(run.exit_code, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << "\n" << run.output;
  return run.output;
}
std::string RegQuery(const std::string& key) { return Tool({Built("platform/tools/reg.exe").string(), "query", key, "/s"}); }

class MainJobTest : public StorePeerRunTest {
 protected:
  json Serve(const std::string& name, int type, const std::vector<ArchiveEntry>& entries) {
    const fs::path archive = root_.Path() / "archives" / (name + ".7z");
    fs::create_directories(archive.parent_path());
    fixtures::WriteSevenZip(archive, entries, true);  // stored: the programs in them are large
    const std::string path = "/components/" + name + ".7z";
    Backend().SetDiskFile({path, archive, std::nullopt});
    return fixtures::ComponentEntry(fixtures::DescribeArchive(archive), type, name, Backend().Url(path), "3.2.1.0");
  }

  // What the finished run reported, by event code.
  std::multimap<std::string, Params> RunEvents() {
    std::multimap<std::string, Params> events;
    for (const auto& one : fixtures::DeliveredFrames(collector_))
      if (one.event) events.emplace(one.event->event_code, Params(one.event->params.begin(), one.event->params.end()));
    return events;
  }
};

TEST_F(MainJobTest, ASilentFirstInstallLeavesTheWholeProductBehind) {
  // The store client: its setup copies its programs into the versioned folder and writes its
  // version; the engine: the process peer as its setup, which reports its command line and
  // waits for the test (so the running installer's firewall rule can be read meanwhile).
  const ArchiveEntry component_setup{"Setup.exe", ReadFile(Built("testbed/peers/component_setup/Setup.exe")),
                                     ArchiveEntry::Kind::kFile, 0755};
  const json store = Serve("CorvaneStore", 1,
                           {component_setup,
                            {"component.json", R"({"type": 1, "version": "3.2.1.0"})"},
                            {"CorvaneStore.exe", ReadFile(STORE_PEER), ArchiveEntry::Kind::kFile, 0755},
                            {"CorvaneLauncher.exe", "launcher"},
                            {"Uninstall.exe", "uninstaller"},
                            {"resources/icon/apk.ico", "icon"}});
  const json engine = Serve("CorvaneEngine", 2,
                            {{"Setup.exe", ReadFile(PROCESS_PEER), ArchiveEntry::Kind::kFile, 0755},
                             {"engine.img", std::string(300000, 'e')}});
  ReplyWith(ReplyBody({store, engine}));
  fs::create_directories(root_.Path() / "peer-options");
  std::ofstream(root_.Path() / "peer-options" / "Setup.exe") << "--report\n--until=C:\\engine-setup-may-end\n";

  const fs::path installer = root_.Path() / "drives" / "C" / "Users" / "Public" / "Downloads" / "CorvaneInstaller.exe";
  fs::create_directories(installer.parent_path());
  fixtures::StampInstaller(Built("installer/CorvaneInstaller.exe"), installer,
                           {json{{"channel_id", kChannel}, {"install_mode", 2}, {"report_info", {{"campaign", "e2e"}}}}.dump()});
  fixtures::ChildProcess run({installer.string(), "--engine-type", "1"});

  // While the engine's setup runs, the installer's own firewall rule is in place.
  const fs::path reports = root_.Path() / "peer-reports";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(fs::exists(reports) && !fs::is_empty(reports)) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(reports) && !fs::is_empty(reports)) << LogText();
  const std::string rules_key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules";
  const std::string rules = RegQuery(rules_key);
  EXPECT_NE(rules.find("Name=Corvane Installer|"), std::string::npos) << rules;
  EXPECT_NE(rules.find("App=C:\\Users\\Public\\Downloads\\CorvaneInstaller.exe|"), std::string::npos) << rules;
  EXPECT_NE(rules.find("Action=Allow|"), std::string::npos) << rules;
  EXPECT_NE(rules.find("Active=TRUE|"), std::string::npos) << rules;
  std::ofstream(root_.Path() / "drives" / "C" / "engine-setup-may-end") << "";
  ASSERT_EQ(run.Wait(120000), 0) << LogText();

  // Unpacked, and each setup started by full path with the options of a normal install.
  EXPECT_EQ(ReadFile(HostComponentDir() / "CorvaneStore" / "resources/icon/apk.ico"), "icon");
  EXPECT_EQ(ReadFile(HostComponentDir() / "CorvaneEngine" / "engine.img"), std::string(300000, 'e'));
  const std::string options = R"( --install "1" --no-create-desktop-link "1" --no-create-start-menu-link "1" )";
  EXPECT_EQ(ReadFile(root_.Path() / "setup-peer" / "1.txt"), "C:\\CorvaneData\\Component\\CorvaneStore\\Setup.exe" + options);
  std::vector<std::string> engine_setups;
  for (const auto& report : fs::directory_iterator(reports))
    engine_setups.push_back(json::parse(ReadFile(report.path()))["command_line"]);
  EXPECT_EQ(engine_setups, std::vector<std::string>{"C:\\CorvaneData\\Component\\CorvaneEngine\\Setup.exe" + options});

  // Registry values, the uninstall entry and the URL protocol as reg.exe shows them.
  const std::string product = RegQuery("HKLM\\SOFTWARE\\Halvex\\Corvane");
  for (const char* expected : {"InstallPath    REG_SZ    C:\\Program Files\\Halvex\\Corvane",
                               "CorvaneData    REG_SZ    C:\\CorvaneData", "ExperimentId    REG_SZ    exp-7",
                               "Version    REG_SZ    3.2.1.0", "ClientType    REG_QWORD    0x1",
                               "CorvaneAutoStartSwitch    REG_QWORD    0x1"})
    EXPECT_NE(product.find(expected), std::string::npos) << expected << "\n" << product;
  const std::string user = RegQuery("HKCU\\SOFTWARE\\Halvex\\Corvane");
  for (const char* expected : {"BrandCode    REG_QWORD    0x0", "Version    REG_SZ    3.2.1.0",
                               "LastLnk    REG_SZ    Halvex Kio-畅玩手机软件游戏"})
    EXPECT_NE(user.find(expected), std::string::npos) << expected << "\n" << user;
  const std::string application = "C:\\Program Files\\Halvex\\Corvane\\Application\\";
  const std::string uninstall = RegQuery("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane");
  for (const std::string& expected : std::vector<std::string>{"DisplayName    REG_SZ    Halvex Kio\n", "DisplayVersion    REG_SZ    3.2.1.0", "Publisher    REG_SZ    Halvex科技有限公司",
        "DisplayIcon    REG_SZ    " + application + "Uninstall.exe",
        "UninstallString    REG_SZ    \"" + application + "Uninstall.exe\" --oem-uninstall=0 --uninstall-entry=2"})
    EXPECT_NE(uninstall.find(expected), std::string::npos) << expected << "\n" << uninstall;
  const std::string protocol = RegQuery("HKCR\\Corvane");
  for (const std::string& expected : std::vector<std::string>{"(Default)    REG_SZ    Corvane class", "URL Protocol    REG_SZ    " + application + "CorvaneLauncher.exe",
        "(Default)    REG_SZ    " + application + "CorvaneLauncher.exe,1",
        "(Default)    REG_SZ    \"" + application + "CorvaneLauncher.exe\" \"%1\""})
    EXPECT_NE(protocol.find(expected), std::string::npos) << expected << "\n" << protocol;
  // A first install does not take the ".apk" files: only the switch to normal mode does.
  const fixtures::ToolRun apk = fixtures::RunTool({Built("platform/tools/reg.exe").string(), "query", "HKCU\\Software\\Classes\\.apk"});
  EXPECT_NE(apk.exit_code, 0) << apk.output;

  // Both shortcuts start the launcher with the store client's name and where they were started from.
  std::map<std::string, std::string> links;
  for (const auto& entry : fs::recursive_directory_iterator(root_.Path() / "drives"))
    if (entry.path().extension() == ".lnk") links[entry.path().parent_path().filename()] = entry.path().string();
  ASSERT_EQ(links.size(), 2u);
  for (const auto& [folder, from] : std::map<std::string, std::string>{{"Desktop", "2"}, {"Programs", "4"}}) {
    ASSERT_EQ(links.count(folder), 1u) << folder;
    EXPECT_EQ(fs::path(links[folder]).filename(), "Halvex Kio-畅玩手机软件游戏.lnk");
    const std::string link = Tool({"lnkinfo", links[folder]});
    EXPECT_NE(link.find(application + "CorvaneLauncher.exe"), std::string::npos) << link;
    EXPECT_NE(link.find("--from \"" + from + "\" --launch-proc-name \"CorvaneStore.exe\""), std::string::npos) << link;
  }

  // What the links, the uninstall entry and the protocol name is there: the launcher and the
  // uninstaller in the store client's folder, the store client in its versioned folder.
  const fs::path installed = root_.Path() / "drives" / "C" / "Program Files" / "Halvex" / "Corvane" / "Application";
  EXPECT_EQ(ReadFile(installed / "CorvaneLauncher.exe"), "launcher");
  EXPECT_EQ(ReadFile(installed / "Uninstall.exe"), "uninstaller");
  EXPECT_TRUE(fs::is_regular_file(installed / "3.2.1.0" / "CorvaneStore.exe"));
  EXPECT_FALSE(fs::exists(installed / "3.2.1.0" / "CorvaneLauncher.exe"));

  // The store client was started with the run's protocol; the firewall rule went with the run.
  const auto started = store_peer::WaitForLine([](const json& line) { return line.contains("command_line"); });
  ASSERT_TRUE(started);
  EXPECT_NE(started->at("command_line").get<std::string>().find("e2e"), std::string::npos) << *started;
  EXPECT_EQ(RegQuery(rules_key).find("Corvane Installer"), std::string::npos);

  // The collector got the run's stages: the process, each download and each install, begun
  // and ended, and the stages' results.
  const std::multimap<std::string, Params> events = RunEvents();
  std::multiset<std::string> stages;
  for (auto [it, end] = events.equal_range("installer_stage"); it != end; ++it)
    stages.insert(it->second.at("state") + "/" + it->second.at("begin") + "/" + it->second.at("type"));
  EXPECT_EQ(stages, (std::multiset<std::string>{"0/1/0", "0/0/0", "1/1/1", "1/0/1", "1/1/2", "1/0/2", "3/1/1", "3/0/1",
                                                 "3/1/2", "3/0/2"}));
  for (const char* result : {"installer_download_complete", "installer_install_complete"}) {
    ASSERT_EQ(events.count(result), 1u) << result;
    EXPECT_EQ(events.find(result)->second.at("result"), "0") << result;
    EXPECT_EQ(events.find(result)->second.at("error_code"), "0") << result;
  }
  EXPECT_EQ(events.count("engine_installed"), 1u);
  EXPECT_EQ(events.count("engine_install_failed"), 0u);
  EXPECT_EQ(events.count("dt_error"), 0u);
  ASSERT_EQ(events.count("installer_launch_store"), 1u);
  EXPECT_EQ(events.find("installer_launch_store")->second.at("result"), "1");
}

}  // namespace
}  // namespace engine_test
