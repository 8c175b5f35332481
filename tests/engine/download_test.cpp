// The download step: the stall watchdog's counting, the progress throttle, the connection count,
// the kit's fifteen attempts before the WinHTTP fallback, archives already on disk, and the
// user's pause and stop between and during transfers.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "backend/generated_content.h"
#include "common/ipc/ipc_manager.h"
#include "engine_fixture.h"
#include "fixtures/child_process.h"
#include "impl/progress_throttle.h"
#include "impl/stall_watchdog.h"
#include "win32/clock.h"
#include "winhttp.h"

namespace engine_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Action = StallWatchdog::Action;

TEST(StallWatchdogTest, CountsZeroReportsNudgesAndEscalates) {
  StallWatchdog watchdog;
  std::atomic<double> nudge{0.0};
  // The first report of a run already ticks (the previous report counts as 0).
  std::vector<Action> actions;
  for (int i = 0; i < 31; ++i) actions.push_back(watchdog.OnSpeed(0, nudge).action);
  EXPECT_EQ(actions.back(), Action::kPauseAndResume);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), Action::kNone), 30);
  EXPECT_DOUBLE_EQ(nudge.load(), 6.0) << "one point per fifth tick";

  // A useful speed, and the zero report after it, start no tick.
  EXPECT_EQ(watchdog.OnSpeed(1 << 20, nudge).action, Action::kNone);
  for (int i = 0; i < 31; ++i) EXPECT_EQ(watchdog.OnSpeed(0, nudge).action, Action::kNone) << i;
  EXPECT_EQ(watchdog.OnSpeed(0, nudge).resumes, 2);

  for (int i = 0; i < 30; ++i) watchdog.OnSpeed(0, nudge);
  EXPECT_EQ(watchdog.OnSpeed(0, nudge).resumes, 3);
  for (int i = 0; i < 30; ++i) watchdog.OnSpeed(0, nudge);
  EXPECT_EQ(watchdog.OnSpeed(0, nudge).action, Action::kRestart) << "the fourth stall";
  for (int i = 0; i < 30; ++i) watchdog.OnSpeed(0, nudge);
  const auto after_restart = watchdog.OnSpeed(0, nudge);
  EXPECT_EQ(after_restart.action, Action::kPauseAndResume);
  EXPECT_EQ(after_restart.resumes, 1) << "a restart starts the count over";
}

// A transfer that drips stalls like one that sends nothing: speeds below the least useful one
// tick; a useful one, however slow, starts the count over.
TEST(StallWatchdogTest, SpeedsFarBelowUsefulCountAsStalled) {
  for (const std::int64_t slow : {std::int64_t{1}, std::int64_t{8}, StallWatchdog::kLeastUsefulSpeed - 1}) {
    StallWatchdog watchdog;
    std::atomic<double> nudge{0.0};
    for (int i = 0; i < 30; ++i) EXPECT_EQ(watchdog.OnSpeed(slow, nudge).action, Action::kNone) << slow;
    EXPECT_EQ(watchdog.OnSpeed(slow, nudge).action, Action::kPauseAndResume) << slow;
  }
  StallWatchdog watchdog;
  std::atomic<double> nudge{0.0};
  for (int i = 0; i < 62; ++i) EXPECT_EQ(watchdog.OnSpeed(StallWatchdog::kLeastUsefulSpeed, nudge).action, Action::kNone);
}

TEST(ProgressThrottleTest, FirstCallStartsTheClockThenOneReportPer500Ms) {
  ProgressThrottle throttle;
  EXPECT_FALSE(throttle.Due(10000));
  EXPECT_FALSE(throttle.Due(10499));
  EXPECT_TRUE(throttle.Due(10500));
  EXPECT_FALSE(throttle.Due(10999));
  EXPECT_TRUE(throttle.Due(12000));
}

TEST(DownloadThreadCountTest, FollowsTheProcessorsUpToTheKitsLimit) {
  EXPECT_EQ(DownloadThreadCount(0, 1), 1);
  EXPECT_EQ(DownloadThreadCount(1, 4), 1);
  EXPECT_EQ(DownloadThreadCount(8, 1), 8);
  EXPECT_EQ(DownloadThreadCount(100, 1), 100);
  EXPECT_EQ(DownloadThreadCount(128, 3), 3);
}

class EngineDownloadTest : public EngineTest {
 protected:
  std::string HostMd5(const std::string& name) const { return backend::FileMd5(HostComponentDir() / (name + ".7z")); }
  static std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
  }
};

TEST_F(EngineDownloadTest, KitGivesUpAfterFifteenAttemptsAndWinHttpFinishes) {
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 50000)}));
  backend::Fault refused;
  refused.status = 503;
  refused.times = 15;  // one probe per attempt of the kit
  Backend().SetFault("/components/CorvaneStore.7z", refused);
  const ULONGLONG before = GetTickCount64();
  auto engine = NewEngine();
  EXPECT_EQ(engine->Main(), 0);
  EXPECT_GE(GetTickCount64() - before, 15 * 2000u) << "a 2 s pause after every failed attempt, the last included";
  EXPECT_EQ(GlobalConfig::Instance().install_error_code, 0);
  EXPECT_EQ(GlobalConfig::Instance().detail_code_0, 0);
  EXPECT_EQ(HostMd5("CorvaneStore"), Archive("CorvaneStore").md5);
  ASSERT_TRUE(WaitLogged("download success CorvaneStore"));
  EXPECT_EQ(Count(LogText(), "download 15 times, result 6"), 1u);
  EXPECT_EQ(Count(LogText(), "download 16 times"), 0u);
  EXPECT_TRUE(WaitLogged("curl download error, code: 6 url: "));
}

TEST_F(EngineDownloadTest, BothRoutesFailingEndWith2AndTheirCodes) {
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 50000)}));
  backend::Fault gone;
  gone.status = 404;
  Backend().SetFault("/components/CorvaneStore.7z", gone);
  auto engine = NewEngine();
  EXPECT_EQ(engine->Main(), kDownloadFailed);
  const GlobalConfig& config = GlobalConfig::Instance();
  EXPECT_EQ(config.detail_code_0, 6);
  EXPECT_EQ(config.detail_code_2, 404);
  EXPECT_EQ(config.current_component.Get(), "CorvaneStore");
  EXPECT_TRUE(WaitLogged("winhttp download error, httpcode 404, errorcode "));
}

// The WinHTTP fallback takes no more than the component list's size: a server that sends more
// fails the download while the body arrives, before it fills the disk.
TEST_F(EngineDownloadTest, TheFallbackStopsAtTheListedSize) {
  const std::uint64_t kSent = 64 * 1024 * 1024;
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 50000)}));
  backend::Fault refused;
  refused.status = 503;
  refused.times = 15;  // every attempt of the kit
  Backend().SetFile({"/components/CorvaneStore.7z", kSent, 9, refused});
  auto engine = NewEngine();
  EXPECT_EQ(engine->Main(), kDownloadFailed);
  EXPECT_EQ(GlobalConfig::Instance().detail_code_1, static_cast<int>(ERROR_WINHTTP_INVALID_SERVER_RESPONSE));
  EXPECT_FALSE(std::filesystem::exists(HostComponentDir() / "CorvaneStore.7z"));
  const auto requests = Backend().Requests("/components/CorvaneStore.7z");
  ASSERT_FALSE(requests.empty());
  EXPECT_LT(requests.back().bytes_sent, kSent / 2) << "what the sockets held when the fallback stopped";
}

// The archive's MD5 is taken as it lands, from what is on disk: a download continued after a
// stop is hashed from its first byte (what the first run wrote included), so it passes, and
// bytes on disk that changed in between are caught.
TEST_F(EngineDownloadTest, AContinuedDownloadIsHashedFromItsFirstByte) {
  const std::uint64_t kSize = 8 * 1024 * 1024;
  const std::string path = "/components/CorvaneStore.7z";
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, kSize)}));
  const std::filesystem::path part = HostComponentDir() / "CorvaneStore.7z.teemo_part";
  // Runs the engine until the server has sent `bytes`, then stops it.
  const auto stopped_after = [&](std::uint64_t bytes) {
    backend::Fault slow;
    slow.rate_limit = 256 * 1024;
    Backend().SetFault(path, slow);
    Backend().ClearRequests();
    auto engine = NewEngine();
    std::atomic<int> result{-1};
    std::thread run([&] { result = engine->Main(); });
    while (Backend().BytesSent(path) < bytes && result == -1) std::this_thread::sleep_for(5ms);
    engine->Stop();
    run.join();
    Backend().SetFault(path, std::nullopt);
    return result.load();
  };

  ASSERT_EQ(stopped_after(kSize / 4), kInstallCancelled);
  Configure(1, "Brenvik");
  Backend().ClearRequests();
  EXPECT_EQ(NewEngine()->Main(), 0);
  EXPECT_LT(Backend().BytesSent(path), kSize) << "the second run continued the first";
  EXPECT_EQ(HostMd5("CorvaneStore"), Archive("CorvaneStore").md5);

  std::filesystem::remove(HostComponentDir() / "CorvaneStore.7z");
  Configure(1, "Brenvik");
  ASSERT_EQ(stopped_after(kSize / 4), kInstallCancelled);
  ASSERT_TRUE(std::filesystem::exists(part));
  {
    std::fstream file(part, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    for (char& c : bytes) c = static_cast<char>(~c);
    file.seekp(0);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  Configure(1, "Brenvik");
  EXPECT_EQ(NewEngine()->Main(), kMd5Mismatch);
  EXPECT_TRUE(WaitLogged("compare md5 fail, local md5 "));
}

// A component's https URL that redirects to plain http is refused by both routes, although the
// archive there would pass its MD5 check.
TEST_F(EngineDownloadTest, ARedirectAwayFromHttpsFailsBothRoutes) {
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 50000)}));
  backend::Scenario plain_files;
  plain_files.disk_files.push_back({"/components/CorvaneStore.7z", Archive("CorvaneStore").path, std::nullopt});
  backend::TestBackend plain(plain_files, backend::TestBackend::Transport::kPlainHttp);
  backend::Fault to_plain;
  to_plain.redirect = plain.Url("/components/CorvaneStore.7z");
  Backend().SetFault("/components/CorvaneStore.7z", to_plain);
  auto engine = NewEngine();
  EXPECT_EQ(engine->Main(), kDownloadFailed);
  EXPECT_EQ(GlobalConfig::Instance().detail_code_0, teemo::INSECURE_REDIRECT);
  EXPECT_TRUE(plain.Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(HostComponentDir() / "CorvaneStore.7z"));
  EXPECT_TRUE(WaitLogged("refused a redirect of " + Backend().Url("/components/CorvaneStore.7z")));
  EXPECT_TRUE(WaitLogged("winhttp download error, httpcode "));
}

// A server that drips a few bytes a second on every connection holds a kit attempt only through
// the watchdog's stalls: three resumes, then the restart that fails the attempt. (The WinHTTP
// route after the last attempt gives up on such a server too: see the helpers' tests.) Time is
// the driven clock's, which this test moves on.
TEST_F(EngineDownloadTest, ADrippingServerFailsTheAttemptAfterTheWatchdogsStalls) {
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 1024 * 1024)}));
  backend::Fault drip;
  drip.rate_limit = 2048;  // a kilobyte each half second of real time, bytes per driven second
  Backend().SetFault("/components/CorvaneStore.7z", drip);
  auto engine = NewEngine();
  std::atomic<int> result{-1};
  std::thread run([&] { result = engine->Main(); });
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (LogText().find("download 1 times") == std::string::npos && std::chrono::steady_clock::now() < until) {
    platform::clock::Advance(5s);
    std::this_thread::sleep_for(1ms);
  }
  engine->Stop();
  run.join();
  const std::string log = LogText();
  const auto restart = log.find("restart teemo");
  ASSERT_NE(restart, std::string::npos);
  EXPECT_LT(log.find("resume teemo 3 times"), restart);
  EXPECT_LT(restart, log.find("download 1 times, result 12"));
  EXPECT_EQ(result, kInstallCancelled) << "stopped by the test in a later attempt";
}

TEST_F(EngineDownloadTest, ArchivesOnDiskAreUsedOnlyWithTheRightMd5) {
  ReplyWith(ReplyBody({ServeArchive("Good", 1, 40000, 1, 1), ServeArchive("Bad", 1, 40000, 1, 2)}));
  auto engine = NewEngine();
  engine->NotifyStart();
  engine->NotifyDownloadInit();
  ASSERT_TRUE(engine->RequestCompInfo());
  std::filesystem::create_directories(HostComponentDir());
  std::filesystem::copy_file(Archive("Good").path, HostComponentDir() / "Good.7z");
  std::ofstream(HostComponentDir() / "Bad.7z") << "left by someone else";
  ASSERT_TRUE(engine->Download());
  EXPECT_TRUE(Backend().Requests("/components/Good.7z").empty());
  EXPECT_FALSE(Backend().Requests("/components/Bad.7z").empty());
  EXPECT_EQ(HostMd5("Bad"), Archive("Bad").md5);
}

// A user's pause holds the engine before the next transfer; a stop in the pause between two
// attempts ends the component at once.
TEST_F(EngineDownloadTest, PauseAndStopBetweenAttemptsAreHonoured) {
  platform::clock::SetManual(false);
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 50000)}));
  backend::Fault refused;
  refused.status = 503;
  Backend().SetFault("/components/CorvaneStore.7z", refused);
  auto engine = NewEngine();
  std::atomic<int> result{-1};
  std::thread run([&] { result = engine->Main(); });
  ASSERT_TRUE(WaitLogged("download 1 times, result 6"));
  engine->Pause();
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(Backend().Requests("/components/CorvaneStore.7z").size(), 1u) << "paused: no second attempt";
  engine->Stop();
  run.join();
  EXPECT_EQ(result, kInstallCancelled);
  EXPECT_EQ(engine->State(), kStateCancelled);
  EXPECT_EQ(LogText().find("winhttp download"), std::string::npos);
}

TEST_F(EngineDownloadTest, PauseDuringATransferSendsPausedOnceAndResumeFinishes) {
  ipc::Init(ipc::kClientInstallerDownloader);
  const std::filesystem::path peer_program = root_.Path() / "CorvaneStore.exe";
  std::filesystem::copy_file(IPC_PEER, peer_program);
  fixtures::ChildProcess library({peer_program.string(), "listen", "20001", "Global"});
  ASSERT_EQ(library.ReadLine(10000), "ready");
  const std::uint64_t kSize = 2 * 1024 * 1024;
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, kSize)}));
  backend::Fault slow;
  slow.rate_limit = kSize / 3 / DownloadThreadCount(std::thread::hardware_concurrency(), 1);
  Backend().SetFault("/components/CorvaneStore.7z", slow);

  auto engine = NewEngine();
  std::atomic<int> result{-1};
  std::thread run([&] { result = engine->Main(); });
  while (engine->State() != kStateDownloading) std::this_thread::sleep_for(5ms);
  engine->Pause();
  std::this_thread::sleep_for(600ms);
  Backend().SetFault("/components/CorvaneStore.7z", std::nullopt);
  engine->Resume();
  run.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(HostMd5("CorvaneStore"), Archive("CorvaneStore").md5);

  library.CloseInput();
  std::istringstream lines(library.ReadToEnd());
  std::vector<std::string> statuses;
  for (std::string line; std::getline(lines, line);) statuses.push_back(json::parse(line)["data"]["status"]);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "paused"), 1);
  EXPECT_EQ(statuses.back(), "complete");
  ipc::Shutdown();
}

// A transfer the user paused is theirs: four stalls in a row (three resumes, then a restart)
// touch neither it nor the kit; once the user resumed, the same stalls act again.
TEST_F(EngineDownloadTest, TheWatchdogLeavesAUsersPauseAlone) {
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 40000)}));
  auto engine = NewEngine();
  engine->NotifyStart();
  engine->NotifyDownloadInit();
  ASSERT_TRUE(engine->RequestCompInfo());
  ASSERT_TRUE(engine->Download());  // the kit is in place now, idle
  const std::size_t requests = Backend().Requests("/components/CorvaneStore.7z").size();
  constexpr int kTicksOfFourStalls = 4 * 31;
  std::atomic<double> nudge{0.0};

  engine->Pause();
  for (int i = 0; i < kTicksOfFourStalls; ++i) EXPECT_FALSE(engine->SpeedBasedRetryStrategy(0, nudge)) << i;
  EXPECT_EQ(LogText().find("resume teemo"), std::string::npos);
  EXPECT_EQ(LogText().find("restart teemo"), std::string::npos);

  engine->Resume();
  // The watchdog is the process's and kept counting through the pause (and the kit's own
  // progress calls count too): bring it to the start of a round before the stalls that act.
  int ticks_to_round = 0;
  while (StallWatchdog::Process().OnSpeed(0, nudge).action != Action::kRestart) ASSERT_LT(++ticks_to_round, 5 * 31);
  int restarts = 0;
  for (int i = 0; i < kTicksOfFourStalls; ++i) restarts += engine->SpeedBasedRetryStrategy(0, nudge) ? 1 : 0;
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(WaitLogged("resume teemo 3 times"));
  EXPECT_TRUE(WaitLogged("restart teemo"));
  EXPECT_EQ(Backend().Requests("/components/CorvaneStore.7z").size(), requests);
}

// Progress with nothing to measure against (no bytes in the list) or from a route that knows no
// total (a NaN or infinite percent) is 0 %, never NaN or infinity.
TEST_F(EngineDownloadTest, ProgressWithoutATotalIsZeroPercent) {
  const auto shown = [this](const std::shared_ptr<TestInstall>& engine, double percent, std::uint64_t size) {
    const std::size_t before = front_->Messages().size();
    platform::clock::Advance(1000ms);  // past the throttle
    engine->OnDownloadProgress(percent, size, 1);
    const auto messages = front_->Messages();
    return messages.size() > before && messages.back().percent ? *messages.back().percent : -1.0;
  };
  const double unknown[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};

  std::shared_ptr<TestInstall> engine = NewEngine();
  engine->NotifyStart();
  ASSERT_EQ(engine->TotalBytes(), 0u);
  shown(engine, 50, 0);  // the throttle's first call starts its clock
  EXPECT_EQ(shown(engine, 50, 4096), 0.0);
  for (const double percent : unknown) EXPECT_EQ(shown(engine, percent, 0), 0.0) << percent;

  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 40000)}));
  engine = NewEngine();
  engine->NotifyStart();
  engine->NotifyDownloadInit();
  ASSERT_TRUE(engine->RequestCompInfo());
  const std::uint64_t total = engine->TotalBytes();
  ASSERT_GT(total, 0u);
  EXPECT_EQ(shown(engine, 50, total), 50.0);
  for (const double percent : unknown) EXPECT_EQ(shown(engine, percent, total), 0.0) << percent;
}

}  // namespace
}  // namespace engine_test
