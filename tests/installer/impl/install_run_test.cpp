// Whole runs of the Install engine in this process against the test back end with real 7z
// archives: a download-only run, and the failure table (WinHTTP fallback, wrong MD5, stalled
// transfer, stop, filtered list, hostile names, unusable replies).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend/generated_content.h"
#include "common/base/clock_ticks.h"
#include "common/base/text_util.h"
#include "engine_fixture.h"
#include "fixtures/closed_port.h"
#include "fixtures/tunnel_proxy.h"
#include "win32/clock.h"
#include "win32/system_root.h"

namespace engine_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class InstallRunTest : public EngineTest {
 protected:
  // Runs Main on this thread; the engine's front end is front_.
  int Run(TestInstall& engine) { return engine.Main(); }
  std::string HostArchiveMd5(const std::string& name) const {
    return backend::FileMd5(HostComponentDir() / (name + ".7z"));
  }
};

TEST_F(InstallRunTest, DownloadOnlyRunFetchesVerifiesAndCompletes) {
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 300000, 3, 1), ServeArchive("CorvaneBox", 2, 200000, 1, 2)}));
  auto engine = NewEngine();
  EXPECT_EQ(Run(*engine), 0);
  EXPECT_EQ(engine->State(), kStateComplete);
  EXPECT_EQ(front_->Codes().front(), kStateStart);
  EXPECT_EQ(front_->Codes().back(), kStateComplete);
  EXPECT_EQ(HostArchiveMd5("CorvaneStore"), Archive("CorvaneStore").md5);
  EXPECT_EQ(HostArchiveMd5("CorvaneBox"), Archive("CorvaneBox").md5);
  EXPECT_EQ(engine->TotalBytes(), Archive("CorvaneStore").size + Archive("CorvaneBox").size);
  EXPECT_EQ(GlobalConfig::Instance().install_config.Get().corvane_main_version, "3.2.1.0");
  EXPECT_EQ(GlobalConfig::Instance().GetExpId(), "exp-7");
  EXPECT_TRUE(engine->Steps().empty()) << "a download-only run installs nothing";
  EXPECT_TRUE(WaitLogged("download success CorvaneBox"));
}

// The back end refuses libcurl's direct connections but is reached through the user's proxy,
// which only the WinHTTP client takes: the list and both archives come over WinHTTP.
TEST_F(InstallRunTest, BackEndDownForLibcurlButUpForWinHttpCompletes) {
  fixtures::ClosedPort closed;
  fixtures::TunnelProxy proxy(Backend().Port());
  const std::string unreachable = "127.0.0.1:" + std::to_string(closed.port());
  platform::SystemRoot::Get().PatchMachine(
      {{"settings", {{"backend_host", unreachable}, {"ie_proxy_server", "127.0.0.1:" + std::to_string(proxy.Port())}}}});
  json store = ServeArchive("CorvaneStore", 1, 120000);
  store["url"] = "https://" + unreachable + "/components/CorvaneStore.7z";
  ReplyWith(ReplyBody({store}));

  auto engine = NewEngine();
  EXPECT_EQ(Run(*engine), 0);
  EXPECT_EQ(engine->State(), kStateComplete);
  EXPECT_EQ(GlobalConfig::Instance().install_error_code, 0) << "the WinHTTP successes clear the codes";
  EXPECT_EQ(HostArchiveMd5("CorvaneStore"), Archive("CorvaneStore").md5);
  EXPECT_TRUE(WaitLogged("curl post error"));
  EXPECT_TRUE(WaitLogged("download 15 times, result 5"));
  EXPECT_TRUE(WaitLogged("curl download error, code: 5"));
  EXPECT_FALSE(proxy.ConnectTargets().empty());
  EXPECT_EQ(Backend().Requests(backend::Scenario::kClientUpdatePath).size(), 1u) << "only WinHTTP got through";
}

TEST_F(InstallRunTest, WrongMd5EndsWith7AndKeepsTheDownloadedFile) {
  json store = ServeArchive("CorvaneStore", 1, 100000);
  store["md5"] = std::string(32, 'a');
  ReplyWith(ReplyBody({store}));
  auto engine = NewEngine();
  EXPECT_EQ(Run(*engine), 7);
  EXPECT_EQ(engine->State(), kStateError);
  EXPECT_EQ(front_->Codes().back(), kStateError);
  const GlobalConfig& config = GlobalConfig::Instance();
  EXPECT_EQ(config.detail_code_0, 1);
  EXPECT_EQ(config.error_message.Get(), store["url"].get<std::string>());
  EXPECT_TRUE(EqualsNoCase(Utf8ToWide(config.error_message_1.Get()), Utf8ToWide(Archive("CorvaneStore").md5)));
  EXPECT_TRUE(std::filesystem::exists(HostComponentDir() / "CorvaneStore.7z"));
  EXPECT_TRUE(WaitLogged("compare md5 fail, local md5 "));
  EXPECT_TRUE(WaitLogged("download fail"));
}

// Every byte stops after the first: the watchdog pauses and resumes the transfer three times,
// then restarts it; the next attempt finds the server well again.
TEST_F(InstallRunTest, StalledTransferIsResumedThreeTimesThenRestarted) {
  json store = ServeArchive("CorvaneStore", 1, 400000);
  backend::Fault stall;
  stall.no_range = true;  // one connection: the probe, the transfer, and one request per resume
  stall.stall_after = 1;
  stall.stall_ms = 600000;
  stall.times = 5;  // the probe, the transfer and three resumes of the first attempt, at most
  Backend().SetFault("/components/CorvaneStore.7z", stall);
  ReplyWith(ReplyBody({store}));

  // Each step of the driven clock gives the downloader one more second, so one more speed report.
  std::atomic<bool> done{false};
  std::thread clock_driver([&] {
    while (!done) {
      platform::clock::Advance(1s);
      std::this_thread::sleep_for(10ms);
    }
  });
  auto engine = NewEngine();
  const int result = Run(*engine);
  done = true;
  clock_driver.join();

  EXPECT_EQ(result, 0);
  EXPECT_EQ(HostArchiveMd5("CorvaneStore"), Archive("CorvaneStore").md5);
  for (int resumes = 1; resumes <= 3; ++resumes)
    EXPECT_TRUE(WaitLogged("resume teemo " + std::to_string(resumes) + " times")) << resumes;
  EXPECT_TRUE(WaitLogged("restart teemo"));
  EXPECT_TRUE(WaitLogged("download 1 times, result 12"));
  // A pause and resume quicker than the connection notices makes no new request, so the stalled
  // requests may last into a later attempt; one of them ends the download.
  EXPECT_TRUE(WaitLogged(" times, result 0"));
  EXPECT_EQ(LogText().find("download 1 times, result 0"), std::string::npos);
  EXPECT_EQ(LogText().find("NotifyCancel"), std::string::npos) << "a restart is no user stop";
}

TEST_F(InstallRunTest, StopDuringATransferEndsCancelledWith102) {
  json store = ServeArchive("CorvaneStore", 1, 4 * 1024 * 1024);
  backend::Fault slow;
  slow.rate_limit = 64 * 1024;
  Backend().SetFault("/components/CorvaneStore.7z", slow);
  ReplyWith(ReplyBody({store}));
  auto engine = NewEngine();
  std::atomic<int> result{-1};
  std::thread engine_thread([&] { result = Run(*engine); });
  while (engine->State() != kStateDownloading && !engine->IsFinished()) std::this_thread::sleep_for(10ms);
  engine->Stop();
  ASSERT_TRUE(engine->WaitFinished(clock_ticks::SteadyNs() + 3'000'000'000LL));
  engine_thread.join();
  EXPECT_EQ(result, 102);
  EXPECT_EQ(engine->State(), kStateCancelled);
  EXPECT_EQ(front_->Codes().back(), kStateCancelled);
  EXPECT_TRUE(WaitLogged("NotifyCancel"));
}

TEST_F(InstallRunTest, AListWithNothingSelectedEndsWith6) {
  GlobalConfig::Instance().engine_type = 0;
  ReplyWith(ReplyBody({ServeArchive("CorvaneBox", 2, 1000), ServeArchive("Image", 3, 1000)}));
  auto engine = NewEngine();
  EXPECT_EQ(Run(*engine), 6);
  EXPECT_EQ(engine->State(), kStateError);
  EXPECT_TRUE(WaitLogged("no component left after filtering"));
  EXPECT_TRUE(Backend().Requests("/components/CorvaneBox.7z").empty());
}

TEST_F(InstallRunTest, HostileComponentNamesAreRefusedBeforeAnyPathIsMade) {
  const json archive = ServeArchive("CorvaneStore", 1, 1000);
  for (const std::string& name : std::vector<std::string>{"..\\..\\Windows\\evil", "../evil", "C:evil", "..", ".", "", "a/b", "x.", "x ",
                                 "a|b", "NUL", "con.tar", "Com1.zip", "lpt9",
                                 std::string(129, 'n')}) {
    SCOPED_TRACE(name);
    Configure(1, "");
    json component = archive;
    component["name"] = name;
    ReplyWith(ReplyBody({component}));
    auto engine = NewEngine();
    EXPECT_EQ(Run(*engine), 6);
    EXPECT_TRUE(WaitLogged("unsafe component name"));
  }
  json plain_http = archive;
  plain_http["url"] = "http://127.0.0.1/components/CorvaneStore.7z";
  json bad_md5 = archive;
  bad_md5["md5"] = "../../x";
  for (const json& component : {plain_http, bad_md5}) {
    Configure(1, "");
    ReplyWith(ReplyBody({component}));
    EXPECT_EQ(Run(*NewEngine()), 6) << component.dump();
  }
  EXPECT_TRUE(Backend().Requests("/components/CorvaneStore.7z").empty());
}

TEST_F(InstallRunTest, UnusableRepliesAreRefusedWithTheirReason) {
  const json good = ServeArchive("CorvaneStore", 1, 1000);
  json no_md5 = good;
  no_md5.erase("md5");
  const struct {
    json body;
    std::string logged;
  } cases[] = {
      {"{\"code\":0,\"data\":", "json parse fail, [json.exception.parse_error"},
      {std::string(100000, '[') + std::string(100000, ']'), "json parse fail, [json.exception.parse_error.101] parse error at byte 65: nesting deeper than 64 levels"},
      {std::string(2 * 1024 * 1024, ' ') + "{}", "json parse fail, reply of 2097154 bytes is too large"},
      {{{"code", 1}, {"data", ReplyBody({good})["data"]}}, "json parse fail, reply code is not 0"},
      {ReplyBody({}), "json parse fail, reply lists no component"},
      {ReplyBody({no_md5}), "json parse fail, [json.exception.out_of_range.403] key 'md5' not found"},
      {{{"code", 0}, {"data", {{"version", "1"}, {"exp_id", 5}, {"components", {good}}}}}, "json parse fail, [json.exception.type_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    Configure(1, "");
    ReplyWith(c.body);
    auto engine = NewEngine();
    EXPECT_EQ(Run(*engine), 6);
    EXPECT_EQ(engine->State(), kStateError);
    EXPECT_TRUE(WaitLogged(c.logged));
  }
}

}  // namespace
}  // namespace engine_test
