// The store hand-over and its protocols: the control flags, the install JSON's readers, the three
// protocol texts with every value percent-encoded, a running store client reached over IPC, and
// a store client started with the hand-over's options (the store peer records its command line).
#include <gtest/gtest.h>

#include "common/ipc/ipc_manager.h"
#include "common/config/multi_inst.h"
#include "common/base/text_util.h"
#include "fixtures/child_process.h"
#include "fixtures/scratch_root.h"
#include "global_config.h"
#include "store_peer_files.h"
#include "tool/ctrl_flags.h"
#include "tool/launch_market.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class LaunchMarketTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    MultiInst::GetInstance().Init(L"Corvane");
    store_peer::WriteScript({{"lifetime_ms", 10000}});
  }
  void TearDown() override { store_peer::StopAll(); }

  // The run's configuration: the install JSON text, its record and the control word.
  static void Configure(const std::string& install_json, int ctrl_word = 0) {
    GlobalConfig& config = GlobalConfig::Instance();
    config.install_source = install_json;
    config.ctrl_flags = ctrl_word;
    InstallConfig install;
    const json document = json::parse(install_json, nullptr, false);
    if (document.is_object()) InstallConfig::FromJson(document, install);
    config.install_config.Set(install);
  }

  // The store client program where the hand-over starts it.
  static void PlaceStoreClient() {
    store_peer::Install(*platform::HostPath(MultiInst::GetInstance().GetComponentVersionDir(ComponentType::kStore, true)));
  }

  static std::string StartedWith() {
    const auto line = store_peer::WaitForLine([](const json& line) { return line.contains("command_line"); });
    return line ? line->at("command_line").get<std::string>() : std::string();
  }
};

TEST_F(LaunchMarketTest, ControlFlagsAreSortedBooleans) {
  EXPECT_EQ(CtrlFlags::FromWord(6).ToJson().dump(),
            R"({"is_relate_engine":true,"is_request_envtest":false,"is_show_progress":true})");
}

TEST_F(LaunchMarketTest, ReportInfoMergesTheInstallJsonsReportInfoIntoTheFlags) {
  Configure(R"({"report_info":{"campaign":"spring","is_show_progress":"kept"}})", 1);
  EXPECT_EQ(GetReportInfo(),
            R"({"campaign":"spring","is_relate_engine":false,"is_request_envtest":true,"is_show_progress":"kept"})");
}

TEST_F(LaunchMarketTest, AnInstallTextThatIsNotJsonGivesTheFallbacks) {
  Configure("{not json", 0);
  EXPECT_EQ(GetReportInfo(), R"({"is_relate_engine":false,"is_request_envtest":false,"is_show_progress":false})");
  EXPECT_EQ(GetApkChannel(), "");
  EXPECT_TRUE(GetExtraInfo().is_null());
  Configure(R"({"extra_info":{"apk_channel":7}})");
  EXPECT_EQ(GetApkChannel(), "");  // not a text
}

// With no store client running, the hand-over starts it with "from" and the protocol, and
// "silent" only when the pull-up type is not 1; the window-active protocol encodes its values.
TEST_F(LaunchMarketTest, WithoutARunningStoreClientTheHandOverStartsIt) {
  Configure(R"({"channel_id":2700,"pullup_type":3,"report_info":{"campaign":"a b&c"}})");
  PlaceStoreClient();
  std::string protocol;
  ASSERT_TRUE(SendWindowActive(protocol));
  EXPECT_EQ(protocol, "corvane://client/windowActive?kio_downloader_channel_id=2700&report_info=" +
                          UrlEncode(R"({"campaign":"a b&c","is_relate_engine":false,"is_request_envtest":false,"is_show_progress":false})") +
                          "&silent=1&client_type=-1");
  EXPECT_EQ(StartedWith(), "\"" + WideToUtf8(MultiInst::GetInstance().GetComponentVersionDir(ComponentType::kStore, false)) +
                               "\\CorvaneStore.exe\" --from \"1002\" --pseudo-protocol \"" + protocol + "\" --silent \"\" ");
}

TEST_F(LaunchMarketTest, AppProtocolsPercentEncodeEveryValue) {
  Configure(R"({"channel_id":9,"app_id":"com.x&y=1","app_type":3,"client_type":2,"pullup_type":1,)"
            R"("extra_info":{"apk_channel":"ch 1/2","k":"v"}})");
  GlobalConfig::Instance().window_config = "w=1&h=2";
  PlaceStoreClient();
  std::string protocol;
  ASSERT_TRUE(CallAppAutoAdaptiveEnv(protocol));
  EXPECT_EQ(protocol, "corvane://app/callAppAutoAdaptiveEnv?kio_downloader_channel_id=9&pkgname=com.x%26y%3D1&game_type=3"
                      "&extra_info=" + UrlEncode(R"({"apk_channel":"ch 1/2","k":"v","source":"installer"})") +
                      "&report_info=" + UrlEncode(GetReportInfo()) +
                      "&silent=0&app_pullup_type=0&client_type=2&window_config=w%3D1%26h%3D2");
  const std::string started = StartedWith();
  EXPECT_NE(started.find("--pseudo-protocol \"" + protocol + "\" "), std::string::npos) << started;
  EXPECT_EQ(started.find("--silent"), std::string::npos) << started;

  store_peer::StopAll();
  ASSERT_TRUE(LaunchMarketInstallApp(true));
  const auto install = store_peer::WaitForLine([](const json& line) {
    return line.contains("command_line") && line["command_line"].get<std::string>().find("installAndNoticeDownloader") != std::string::npos;
  });
  ASSERT_TRUE(install);
  EXPECT_NE(install->dump().find("pkgname=com.x%26y%3D1&game_type=3&apk_channel=ch%201%2F2&silent=1&client_type=2&extra_info=" +
                                 UrlEncode(R"({"apk_channel":"ch 1/2","k":"v","show_env_check":true,"source":"installer"})") +
                                 "&report_info=" + UrlEncode(CtrlFlags::FromWord(0).ToJson().dump())),
            std::string::npos)
      << install->dump();
}

// A running store client gets the protocol as message 10003 and no second one is started; the
// configured protocol is used as it stands.
TEST_F(LaunchMarketTest, ARunningStoreClientGetsTheProtocolOverIpc) {
  Configure(R"({"client_pseudo_protocol":"corvane://client/open?x=1"})");
  const fs::path running = store_peer::Install(root_.Path() / "running");
  fixtures::ChildProcess peer({running.string()});
  ASSERT_TRUE(store_peer::WaitForLine([](const json& line) { return line.contains("ready"); }));
  ipc::Init(ipc::kClientInstaller);
  LaunchStoreAfterInstall();
  const auto delivered = store_peer::WaitForLine([](const json& line) {
    return line.contains("received") && line["received"]["msg_id"] == 10003;
  });
  ipc::Shutdown();
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->at("received").at("data"), json({{"content", "corvane://client/open?x=1"}}));
  EXPECT_EQ(delivered->at("received").at("from"), 10008);
  EXPECT_EQ(store_peer::CommandLines().size(), 1u);
}

}  // namespace
