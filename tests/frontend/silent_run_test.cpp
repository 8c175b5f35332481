// The installer process with the silent front end (the silent host: real start-up, front end and
// shutdown around the install engine with recorded installation steps) against the test back
// end, the store peer and the collector: a run that installs and hands over to a running store
// client or starts one, a stop from the store that cancels with exit code 102, and a second
// installer that stops at once.
#include <gtest/gtest.h>

#include <map>

#include "collector/collector.h"
#include "collector/test_keys.h"
#include "common/multi_inst.h"
#include "common/named_mutex.h"
#include "common/registry_helper.h"
#include "common/text_util.h"
#include "engine_fixture.h"
#include "fixtures/analytics_target.h"
#include "fixtures/child_process.h"
#include "fixtures/install_config_block.h"
#include "store_peer_files.h"
#include "store_peer_run_test.h"
#include "tool/auto_continue_install.h"
#include "win32/system_root.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using fixtures::ChildProcess;
using nlohmann::json;
using Events = std::multimap<std::string, std::map<std::string, std::string>>;

class SilentRunTest : public StorePeerRunTest {
 protected:
  // Runs the silent host as CorvaneInstaller.exe stamped with `config` (install mode 2 unless
  // it names one).
  int RunSilent(json config, const std::vector<std::string>& arguments = {}) {
    if (!config.contains("install_mode")) config["install_mode"] = 2;
    config["channel_id"] = kChannel;
    const fs::path installer = root_.Path() / "programs" / "CorvaneInstaller.exe";
    fs::create_directories(installer.parent_path());
    fixtures::StampInstaller(SILENT_HOST, installer, {config.dump()});
    std::vector<std::string> argv{installer.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess host(argv);
    return host.Wait(60000);
  }

  // A store client already running (the peer started by the test), from the product's install
  // folder: only the product's installed programs may send messages.
  void StartStore() {
    const fs::path folder = *platform::HostPath(MultiInst::GetInstance().GetInstallPath(false));
    running_store_ = std::make_unique<ChildProcess>(std::vector<std::string>{store_peer::Install(folder).string()});
    ASSERT_TRUE(store_peer::WaitForLine([](const json& line) { return line.contains("ready"); }));
  }

  // What the finished runs reported, by event code.
  Events CollectedEvents() {
    Events events;
    for (const auto& received : fixtures::DeliveredFrames(collector_))
      if (received.event)
        events.emplace(received.event->event_code, std::map<std::string, std::string>(received.event->params.begin(),
                                                                                       received.event->params.end()));
    return events;
  }

  static std::vector<std::string> States(const Events& events, const std::string& name) {
    std::vector<std::string> states;
    for (auto [it, end] = events.equal_range(name); it != end; ++it) states.push_back(it->second.at("state"));
    return states;
  }

  std::unique_ptr<ChildProcess> running_store_;
};

TEST_F(SilentRunTest, AnInstallHandsOverToTheRunningStoreClientAndExitsZero) {
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 256 * 1024)}));
  StartStore();
  EXPECT_EQ(RunSilent({{"report_info", {{"campaign", "spring"}}}}), 0);

  const std::vector<json> protocols = store_peer::Received(10003);
  ASSERT_EQ(protocols.size(), 1u);
  EXPECT_EQ(protocols[0]["from"], 10008);
  EXPECT_EQ(protocols[0]["data"]["content"],
            "corvane://client/windowActive?kio_downloader_channel_id=" + std::to_string(kChannel) + "&report_info=" +
                UrlEncode(R"({"campaign":"spring","is_relate_engine":false,"is_request_envtest":false,"is_show_progress":false})") +
                "&silent=0&client_type=-1");
  EXPECT_EQ(store_peer::CommandLines().size(), 1u) << "no store client was started";
  // The store's client library heard the run's states, up to the installed product.
  const std::vector<json> statuses = store_peer::Received(80001);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back()["data"]["status"], "Installed");

  const Events events = CollectedEvents();
  EXPECT_EQ(States(events, "common_action"), (std::vector<std::string>{"start", "complete"}));
  ASSERT_EQ(events.count("installer_launch_store"), 1u);
  EXPECT_EQ(events.find("installer_launch_store")->second.at("result"), "1");
  EXPECT_EQ(events.count("dt_error"), 0u);
}

TEST_F(SilentRunTest, WithoutARunningStoreClientTheInstallStartsItSilently) {
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 256 * 1024)}));
  const std::wstring store_dir = MultiInst::GetInstance().GetComponentVersionDir(ComponentType::kStore, true);
  store_peer::Install(*platform::HostPath(store_dir));
  EXPECT_EQ(RunSilent({{"pullup_type", 3}, {"app_id", "com.example.app"}, {"app_pullup_type", 1}}), 0);

  const auto started = store_peer::WaitForLine([](const json& line) { return line.contains("command_line"); });
  ASSERT_TRUE(started);
  const std::string command_line = started->at("command_line");
  EXPECT_NE(command_line.find("CorvaneStore.exe\" --from \"1002\" --pseudo-protocol \"corvane://app/callAppAutoAdaptiveEnv?"
                              "kio_downloader_channel_id=" + std::to_string(kChannel) + "&pkgname=com.example.app&game_type=0"),
            std::string::npos)
      << command_line;
  // The protocol's own "silent" follows pull-up type 2 only; the start is silent for any type but 1.
  EXPECT_NE(command_line.find("&silent=0&app_pullup_type=1&client_type=-1&window_config=\" --silent \"\" "), std::string::npos)
      << command_line;
}

TEST_F(SilentRunTest, AStopFromTheStoreCancelsTheRunWithExit102) {
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 4 * 1024 * 1024)}));
  backend::Fault slow;
  slow.rate_limit = 64 * 1024;
  Backend().SetFault("/components/CorvaneStore.7z", slow);
  // The store asks for the stop once it hears that the download runs (it takes a while at this
  // rate).
  store_peer::WriteScript({{"lifetime_ms", 60000},
                           {"sends",
                            {{{"on_received", {{"msg_id", 80001}, {"data", {{"status", "active"}}}}},
                              {"until_delivered", true},
                              {"msg_id", 50002},
                              {"data", {{"code", 2}, {"app_id", "com.example.app"}}}}}}});
  StartStore();
  EXPECT_EQ(RunSilent({{"app_id", "com.example.app"}}), 102);
  EXPECT_TRUE(store_peer::Received(10003).empty()) << "a cancelled run hands nothing over";
  const Events events = CollectedEvents();
  ASSERT_EQ(events.count("dt_error"), 1u);
  EXPECT_EQ(events.find("dt_error")->second.at("error_code"), "102");
}

// A run started at log-on continues the saved task: its configuration (silent here) replaces the
// appended one, and the task and its Run value are gone afterwards.
TEST_F(SilentRunTest, ARunStartedToContinueInstallsFromTheTask) {
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 64 * 1024)}));
  StartStore();
  RegisterAutoContinueInstall();
  const json task_config = {{"install_mode", 2}, {"channel_id", kChannel}, {"report_info", {{"campaign", "resumed"}}}};
  ASSERT_TRUE(SaveContinueInstallTaskInfo({1, task_config.dump(), "", 0}));
  // The appended configuration asks for the window: only the task makes this run silent.
  EXPECT_EQ(RunSilent({{"install_mode", 0}}, {"--auto-continue-install", "1"}), 0);
  const std::vector<json> protocols = store_peer::Received(10003);
  ASSERT_EQ(protocols.size(), 1u);
  EXPECT_NE(protocols[0]["data"]["content"].get<std::string>().find("resumed"), std::string::npos);
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                 L"CorvaneInstaller", L"none"),
            L"none");
  EXPECT_FALSE(fs::exists(*platform::HostPath(MultiInst::GetInstance().GetDataDir() + L"\\continue_install_task\\task.json")));
}

// While another installer holds the single-instance name, a silent run stops at start-up: no box,
// exit code 0, and the error event tells 101.
TEST_F(SilentRunTest, ASecondInstallerStopsAtOnceAndReports101) {
  ASSERT_FALSE(IsAnotherInstallerRunning(kChannel, 0, true));  // this process holds the name now
  EXPECT_EQ(RunSilent({}), 0);
  EXPECT_TRUE(Backend().Requests(backend::Scenario::kClientUpdatePath).empty());
  const Events events = CollectedEvents();
  ASSERT_EQ(events.count("dt_error"), 1u);
  EXPECT_EQ(events.find("dt_error")->second.at("error_code"), "101");
  EXPECT_EQ(events.count("common_action"), 0u);
}

}  // namespace
}  // namespace engine_test
