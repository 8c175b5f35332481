// The installer's start-up and shutdown, run as the real program in a fresh root with a
// collector on loopback: what it logs, writes, removes and reports.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "common/process/named_mutex.h"
#include "fixtures/child_process.h"
#include "fixtures/installer_run.h"
#include "installer_run_test.h"
#include "win32/journal.h"

namespace {

using boot_test::Params;
namespace fs = std::filesystem;

class StartupTest : public boot_test::InstallerRunTest {
 protected:
  // A window of the class in another process, as a running installer shows it.
  static std::unique_ptr<fixtures::ChildProcess> RunningWindow(const std::string& window_class) {
    auto peer = std::make_unique<fixtures::ChildProcess>(
        std::vector<std::string>{(fixtures::BuildDir() / "testbed" / "helpers" / "dui_window_peer").string(), window_class});
    EXPECT_EQ(peer->ReadLine(60000), "ready");
    return peer;
  }
};

TEST_F(StartupTest, AFirstRunReportsTheMachineAndPublishesTheDeviceId) {
  platform::SystemRoot::Get().PatchMachine({{"wmic", {{"BaseBoard", {{"Manufacturer", "Halvex  Board Co"}}}}},
                                            {"processor_features", nlohmann::json::array({21})}});
  registry::WriteString(HKEY_LOCAL_MACHINE, MultiInst::GetInstance().GetEnvKey(), L"MsSdkDownRet", L"-3");
  const fs::path leftover = Host(MultiInst::GetTempDir(TempSubDir::kInstallResources));
  fs::create_directories(leftover / "nested");
  std::ofstream(leftover / "nested" / "7z.dll") << "old";
  // No engine and no window to answer: the run ends by itself.
  InstallCompleteStoreClient();

  const fixtures::InstallerRun run = fixtures::RunInstaller(root_.Path(), nullptr, L"--mode 2");
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_TRUE(run.Logged("[cmd]: ")) << run.log;
  EXPECT_TRUE(run.Logged("already install fully kio. no actual install")) << run.log;
  EXPECT_FALSE(fs::exists(leftover));

  const std::wstring svid = registry::ReadString(HKEY_LOCAL_MACHINE, MultiInst::GetInstance().GetEnvKey(), L"svid", L"");
  EXPECT_TRUE(std::regex_match(std::string(svid.begin(), svid.end()), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, MultiInst::GetInstance().GetEnvKey(), L"svid", L""), svid);

  const auto events = Events();
  ASSERT_EQ(events.count("env_status"), 1u);
  const Params& status = events.find("env_status")->second;
  EXPECT_EQ(status.at("source"), "CorvaneInstaller.exe");
  EXPECT_EQ(status.at("base_board_vendor"), "HalvexBoardCo");
  EXPECT_EQ(status.at("exit_code"), "-3");  // the store SDK's result, not the installer's code
  EXPECT_EQ(status.at("vt_state"), "1");
  EXPECT_EQ(status.at("ept_state"), "0");
  EXPECT_EQ(status.at("A3"), std::string(svid.begin(), svid.end()));
}

// The store client's state on the machine decides whether the run gets an engine.
TEST_F(StartupTest, TheStoreClientsStateChoosesTheEngine) {
  const MultiInst& env = MultiInst::GetInstance();
  InstallStoreClient();
  // Installed, with a main version older than the one that brought the UI library: complete.
  registry::WriteString(HKEY_CURRENT_USER, env.GetRegistryKey(ComponentType::kOther), L"Version", L"2.9.0.0");
  // The window of a run without an engine and without an app to bring up is never shown.
  const fixtures::InstallerRun full = fixtures::RunInstaller(root_.Path(), nullptr);
  EXPECT_EQ(full.exit_code, 0u) << full.log;
  EXPECT_TRUE(full.Logged("already install fully kio. no actual install")) << full.log;
  EXPECT_TRUE(full.Logged("corvane already install")) << full.log;

  // A newer main version without the UI library needs a repair, unless the run wants the engine
  // only. A repair run always gets the window; starting at once (install mode 1) without an
  // engine, it walks through its last states and ends by itself.
  registry::WriteString(HKEY_CURRENT_USER, env.GetRegistryKey(ComponentType::kOther), L"Version", L"3.1.0.0");
  const fixtures::ConfigBlockOptions engine_only{R"({"ctrl_code":2,"install_mode":1})"};
  const fixtures::InstallerRun partial = fixtures::RunInstaller(root_.Path(), &engine_only);
  EXPECT_EQ(partial.exit_code, 0u) << partial.log;
  EXPECT_TRUE(partial.Logged("alreay install engine. target is engine. no actual install")) << partial.log;
  EXPECT_FALSE(partial.Logged("not install kio")) << partial.log;
}

// While another installer holds the single-instance name, a first install stops at start-up
// with exit code 0; on a machine with the store client installed the name is not asked for.
TEST_F(StartupTest, ASecondInstallerStopsUnlessTheStoreClientIsInstalled) {
  ASSERT_FALSE(IsAnotherInstallerRunning(0, 0, true));  // this process now holds the name
  const fs::path leftover = Host(MultiInst::GetTempDir(TempSubDir::kInstallResources));
  fs::create_directories(leftover);
  const auto running = RunningWindow("corvane_install");
  const fixtures::ConfigBlockOptions silent{R"({"install_mode":2})"};
  const fixtures::InstallerRun second = fixtures::RunInstaller(root_.Path(), &silent);
  EXPECT_EQ(second.exit_code, 0u);
  EXPECT_FALSE(second.Logged("not install kio")) << second.log;  // no engine was chosen
  EXPECT_TRUE(fs::exists(leftover));                              // start-up ended before it
  // A silent run shows no notice and leaves the running installer's window where it is.
  EXPECT_TRUE(platform::journal::Read("window_foreground").empty());
  EXPECT_TRUE(platform::journal::Read("window_show").empty());
  const auto events = Events();
  EXPECT_EQ(events.count("dt_imp"), 0u);
  ASSERT_EQ(events.count("dt_error"), 1u);
  EXPECT_EQ(events.find("dt_error")->second.at("error_code"), "101");

  InstallStoreClient();
  const fixtures::InstallerRun beside = fixtures::RunInstaller(root_.Path(), &silent);
  EXPECT_TRUE(beside.Logged("already install fully kio. no actual install")) << beside.log;
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(ReleaseNamedMutex("CorvaneInstaller.exe", true));
}

// A second installer with a window tells the user with a box, then brings the running installer
// of its kind to the front and reports 101; it ends with exit code 0.
TEST_F(StartupTest, ASecondInstallerWithAWindowShowsTheNoticeAndRaisesTheRunningOne) {
  const struct {
    std::vector<std::string> arguments;
    std::string window_class;
    std::string title;
    std::string content;
  } cases[] = {{{}, "corvane_install", "下载提示", "检测到有另一安装进程运行中。"},
               {{"--sdk-product", "Brenvik"}, "corvane_install_sdk", "提示", "检测到Kio引擎已在运行中，请稍候"}};
  ASSERT_FALSE(IsAnotherInstallerRunning(0, 0, true));  // this process now holds the name
  const std::map<std::string, std::unique_ptr<fixtures::ChildProcess>> running = [&] {
    std::map<std::string, std::unique_ptr<fixtures::ChildProcess>> windows;
    for (const auto& c : cases) windows[c.window_class] = RunningWindow(c.window_class);
    return windows;
  }();

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    std::vector<std::string> argv{SECOND_INSTANCE_HOST};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    fixtures::ChildProcess second(argv);
    const nlohmann::json box = nlohmann::json::parse(second.ReadLine(60000), nullptr, false);
    EXPECT_EQ(box["title_label"]["text"], c.title) << box;
    EXPECT_EQ(box["content_label"]["text"], c.content) << box;
    EXPECT_EQ(box["confirm_btn"], (nlohmann::json{{"shown", true}, {"text", "确认"}})) << box;
    EXPECT_EQ(box["cancel_btn"]["shown"], false) << box;
    EXPECT_EQ(second.Wait(60000), 0) << c.window_class;

    const auto raised = platform::journal::Read("window_foreground");
    ASSERT_EQ(raised.size(), i + 1) << c.window_class;
    EXPECT_EQ(raised.back()["class"], c.window_class);
    EXPECT_EQ(raised.back()["window_pid"], running.at(c.window_class)->Pid());
    const auto shown = platform::journal::Read("window_show");
    ASSERT_EQ(shown.size(), i + 1) << c.window_class;
    EXPECT_EQ(shown.back()["class"], c.window_class);
    EXPECT_EQ(shown.back()["command"], SW_SHOWNORMAL);
  }

  const auto events = Events();
  ASSERT_EQ(events.count("dt_error"), 2u);
  for (auto [it, end] = events.equal_range("dt_error"); it != end; ++it) EXPECT_EQ(it->second.at("error_code"), "101");
  std::multiset<std::string> exposed;
  for (auto [it, end] = events.equal_range("dt_imp"); it != end; ++it)
    exposed.insert(it->second.at("card_id") + "/" + it->second.at("source_card_id") + "/" + it->second.at("element_id"));
  EXPECT_EQ(exposed.count("existing_install_card/none_card/confirm_btn"), 2u);
  std::multiset<std::string> clicked;
  for (auto [it, end] = events.equal_range("dt_clck"); it != end; ++it)
    clicked.insert(it->second.at("card_id") + "/" + it->second.at("element_id"));
  EXPECT_EQ(clicked, (std::multiset<std::string>{"existing_install_card/confirm_btn", "existing_install_card/confirm_btn"}));
  EXPECT_TRUE(ReleaseNamedMutex("CorvaneInstaller.exe", true));
}

// A run started at log-on takes the saved task, removes it and the Run value, and says so.
TEST_F(StartupTest, AResumedRunConsumesItsTask) {
  const fs::path task_dir = Host(MultiInst::GetInstance().GetDataDir() + L"\\continue_install_task");
  fs::create_directories(task_dir);
  std::ofstream(task_dir / "task.json")
      << R"({"count":1,"display_name":"","installer_param":"{\"app_id\":\"com.a\",\"channel_id\":2800,\"install_mode\":2}","timestamp":0})";
  const std::wstring run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  registry::WriteString(HKEY_CURRENT_USER, run_key, L"CorvaneInstaller", L"\"C:\\l.exe\" --auto-continue-install \"1\" ");
  // A silent task on a machine with a complete store client: no engine runs.
  InstallCompleteStoreClient();

  const fixtures::InstallerRun run = fixtures::RunInstaller(root_.Path(), nullptr, L"--auto-continue-install 1");
  EXPECT_EQ(run.exit_code, 0u) << run.log;
  EXPECT_TRUE(run.Logged("remove continue install task file. path ")) << run.log;
  EXPECT_TRUE(run.Logged(" code 0")) << run.log;
  EXPECT_TRUE(run.Logged(R"(install source: {"app_id":"com.a","channel_id":2800)")) << run.log;
  EXPECT_FALSE(fs::exists(task_dir / "task.json"));
  EXPECT_TRUE(fs::exists(task_dir));
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, run_key, L"CorvaneInstaller", L"gone"), L"gone");

  const auto events = Events();
  std::map<std::string, Params> by_action;
  for (auto [it, end] = events.equal_range("auto_continue_install"); it != end; ++it)
    by_action[it->second.at("action") + "/" + it->second.at("result")] = it->second;
  ASSERT_EQ(by_action.count("3/1"), 1u);  // read
  ASSERT_EQ(by_action.count("3/0"), 1u);  // removed
  EXPECT_EQ(by_action["3/0"].at("pkgname"), "com.a");
  EXPECT_EQ(by_action["3/0"].at("count"), "1");
  EXPECT_EQ(by_action["3/0"].at("proc_name"), "CorvaneInstaller");
}

// An unusable task is reported, then removed with its Run value: it would never run.
TEST_F(StartupTest, AResumeWithAnUnusableTaskGivesUpReportsItAndRemovesIt) {
  const fs::path task_dir = Host(MultiInst::GetInstance().GetDataDir() + L"\\continue_install_task");
  fs::create_directories(task_dir);
  std::ofstream(task_dir / "task.json") << R"({"count":3,"display_name":"","installer_param":"{}","timestamp":0})";
  const std::wstring run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  registry::WriteString(HKEY_CURRENT_USER, run_key, L"CorvaneInstaller", L"\"C:\\l.exe\" --auto-continue-install \"1\" ");

  const fixtures::InstallerRun run = fixtures::RunInstaller(root_.Path(), nullptr, L"--auto-continue-install 1");
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_TRUE(run.Logged("GConfig init failed")) << run.log;
  EXPECT_FALSE(fs::exists(task_dir / "task.json"));
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, run_key, L"CorvaneInstaller", L"gone"), L"gone");

  const auto events = Events();
  std::set<std::string> actions;
  for (auto [it, end] = events.equal_range("auto_continue_install"); it != end; ++it)
    actions.insert(it->second.at("action") + "/" + it->second.at("result") + "/" + it->second.at("count"));
  EXPECT_EQ(actions, (std::set<std::string>{"3/1/3", "4/0/3", "3/0/3"}));
}

// A machine description with a typo, or one past its 1 MiB bound, stops the run before it does
// anything, rather than sending its analytics to the built-in hosts.
TEST_F(StartupTest, AnUnusableMachineDescriptionStopsTheRun) {
  const std::string typo = R"({"settings":{"collector_host":"127.0.0.1",}})";
  const std::string oversized = R"({"settings":{},"padding":")" + std::string(1 << 20, 'a') + R"("})";
  for (const std::string& description : {typo, oversized}) {
    SCOPED_TRACE(description.size());
    std::ofstream(root_.Path() / "machine.json", std::ios::trunc) << description;
    const fixtures::InstallerRun run = fixtures::RunInstaller(root_.Path(), nullptr);
    EXPECT_EQ(run.exit_code, 78u);
    EXPECT_TRUE(run.log.empty()) << run.log;
  }
}

// A registry file that cannot be read ends the run with code 4 and says why in the log.
TEST_F(StartupTest, AnUnusableRegistryEndsTheRunWithItsCode) {
  const fs::path file = platform::SystemRoot::Get().RegistryFile();
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  const fixtures::InstallerRun run = fixtures::RunInstaller(root_.Path(), nullptr);
  EXPECT_EQ(run.exit_code, 4u);
  EXPECT_TRUE(run.Logged("registry unusable: opening HKEY_LOCAL_MACHINE\\SOFTWARE failed with error 1016")) << run.log;
}

}  // namespace
