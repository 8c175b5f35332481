// The SDK in real processes of the report-event tool: delivery, the store while the collector
// is down, a bounded stop while it is silent, and one device id shared by processes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <string>

#include "collector/collector.h"
#include "collector/test_keys.h"
#include "fixtures/child_process.h"
#include "fixtures/closed_port.h"
#include "fixtures/analytics_target.h"
#include "fixtures/scratch_root.h"
#include "report/storage/request_storage.h"
#include "sdk_test_support.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace {

using collector::Answer;

struct ToolRun {
  int exit_code = -1;
  nlohmann::json output;
};

std::filesystem::path Tool() { return fixtures::BuildDir() / "testbed" / "peers" / "report_event" / "report-event"; }

ToolRun RunTool(const std::string& arguments, const std::string& environment = "") {
  const std::string command = environment + " '" + Tool().string() + "' " + arguments + " 2>/dev/null";
  ToolRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  std::string text;
  std::array<char, 512> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe)) text += chunk.data();
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto json_start = text.rfind('{');
  if (json_start != std::string::npos) run.output = nlohmann::json::parse(text.substr(json_start), nullptr, false);
  return run;
}

class ReportEventTest : public fixtures::RootTest {
 protected:
  std::string Args(const std::string& more) const { return "--app-key " + app_key_ + " --db-dir 'C:\\events' " + more; }
  std::string DbPath() const { return RequestStorage::DbPath("C:\\events", app_key_); }

  ReportEventTest() { CreateEventsFolder(); }
  static void CreateEventsFolder();

  std::string app_key_ = "PROCKEY" + std::to_string(::getpid()) + std::to_string(++counter_);
  static inline int counter_ = 0;
};

}  // namespace

#include <windows.h>

namespace {

void ReportEventTest::CreateEventsFolder() { CreateDirectoryW(L"C:\\events", nullptr); }

TEST_F(ReportEventTest, EventIsDeliveredAndTheStoreEmptied) {
  collector::Collector server(collector::TestKeys().private_pem, {});
  fixtures::PointAnalyticsAt(server.Port());
  const auto run = RunTool(Args("--event tool_event --param k=v --param platform=other"));
  EXPECT_EQ(run.exit_code, 0) << run.output.dump();
  const auto received = server.WaitFor(1, std::chrono::seconds(5));
  ASSERT_EQ(received.size(), 1u);
  ASSERT_TRUE(received[0].event) << received[0].error;
  EXPECT_EQ(received[0].event->event_code, "tool_event");
  std::map<std::string, std::string> params(received[0].event->params.begin(), received[0].event->params.end());
  EXPECT_EQ(params["k"], "v");
  EXPECT_EQ(params["platform"], "win");
  EXPECT_EQ(params["A3"], run.output.value("device_id", ""));
  EXPECT_EQ(params["A67"], "report-event");
  EXPECT_EQ(sdk_test::CountRows(DbPath()), 0);
}

TEST_F(ReportEventTest, EventsWaitInTheStoreWhileTheCollectorIsDownAndGoOutLater) {
  const fixtures::ClosedPort dead;
  fixtures::PointAnalyticsAt(dead.port());
  const auto down = RunTool(Args("--event kept_event --drain-ms 300"));
  EXPECT_EQ(down.exit_code, 1);
  EXPECT_LT(down.output.value("stop_ms", 99999), 1500);
  // Three quick attempts, then left waiting for the store's back-off.
  EXPECT_EQ(sdk_test::CountRows(DbPath(), "event_code = 'kept_event' AND report_count = 3 AND running = 0"), 1);

  collector::Collector server(collector::TestKeys().private_pem, {});
  fixtures::PointAnalyticsAt(server.Port());
  // The manual clock lets the scheduler's 5-second reload come at once.
  const auto up = RunTool(Args("--drain-ms 10000"), "PLATFORM_MANUAL_CLOCK=1");
  EXPECT_EQ(up.exit_code, 0) << up.output.dump();
  const auto received = server.WaitFor(1, std::chrono::seconds(5));
  ASSERT_EQ(received.size(), 1u);
  ASSERT_TRUE(received[0].event) << received[0].error;
  EXPECT_EQ(received[0].event->event_code, "kept_event");
  std::map<std::string, std::string> params(received[0].event->params.begin(), received[0].event->params.end());
  EXPECT_EQ(params["report_count"], "3");
  EXPECT_EQ(sdk_test::CountRows(DbPath()), 0);
}

TEST_F(ReportEventTest, StopWhileTheCollectorIsSilentOrDripsIsBoundedAndKeepsTheEvent) {
  for (const Answer::Kind kind : {Answer::Kind::kSilence, Answer::Kind::kDrip}) {
    SCOPED_TRACE(kind == Answer::Kind::kSilence ? "silence" : "drip");
    collector::Collector server(collector::TestKeys().private_pem, std::vector<Answer>(4, Answer{kind, 0}));
    fixtures::PointAnalyticsAt(server.Port());
    const std::string code = kind == Answer::Kind::kSilence ? "silent_event" : "dripped_event";
    const auto run = RunTool(Args("--event " + code + " --drain-ms 300 --uninit-wait-ms 1000"));
    EXPECT_EQ(run.exit_code, 1);
    // The wait of 1 s, then at most 500 ms for an upload under way; the rest is margin for a
    // loaded machine (a dripping collector held the stop for its whole 20 s before).
    const int stop_ms = run.output.value("stop_ms", 99999);
    EXPECT_GE(stop_ms, 900);
    EXPECT_LT(stop_ms, 5000);
    EXPECT_EQ(sdk_test::CountRows(DbPath(), "event_code = '" + code + "'"), 1);
  }
}

TEST_F(ReportEventTest, DrainUploadsWithTheRunningTimeOutsBeforeTheTransportStops) {
  // Answers come after 1 s: within the running receive time-out, past the stopping one.
  collector::Collector server(collector::TestKeys().private_pem,
                              std::vector<Answer>(4, Answer{Answer::Kind::kSlow, 0, 1000}));
  fixtures::PointAnalyticsAt(server.Port());
  const auto run = RunTool(Args("--event drained_event --drain-ms 8000"));
  EXPECT_EQ(run.exit_code, 0) << run.output.dump();
  EXPECT_EQ(sdk_test::CountRows(DbPath()), 0);
}

TEST_F(ReportEventTest, EventAnsweredAfterTheStopIsNotSentAgainByTheNextProcess) {
  std::promise<void> first_received;
  std::once_flag once;
  // The first upload is answered 300 ms after it arrived; later ones at once.
  collector::Collector server(collector::TestKeys().private_pem, {Answer{Answer::Kind::kSlow, 0, 300}}, 0,
                              [&](const collector::Received&) { std::call_once(once, [&] { first_received.set_value(); }); });
  fixtures::PointAnalyticsAt(server.Port());
  fixtures::ChildProcess first({Tool().string(), "--app-key", app_key_, "--db-dir", "C:\\events", "--event", "late_event",
                                "--uninit-wait-ms", "100", "--stop-on-input"});
  ASSERT_EQ(first_received.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The stop begins while the answer is held: it comes after the stop's 100 ms wait has ended the
  // scheduler, and within the 500 ms an upload still has once the transport stops.
  ASSERT_TRUE(first.Write("stop\n"));
  EXPECT_EQ(first.Wait(30000), 0) << "the late success took the event out of the store";

  const auto next = RunTool(Args("--drain-ms 10000"), "PLATFORM_MANUAL_CLOCK=1");
  EXPECT_EQ(next.exit_code, 0) << next.output.dump();
  // Both processes have ended, and with them every upload they began.
  std::map<std::string, int> log_ids;
  for (const auto& received : server.WaitFor(1, std::chrono::seconds(5))) {
    ASSERT_TRUE(received.event) << received.error;
    for (const auto& [key, value] : received.event->params)
      if (key == "log_id") ++log_ids[value];
  }
  ASSERT_EQ(log_ids.size(), 1u);
  EXPECT_EQ(log_ids.begin()->second, 1);
  EXPECT_EQ(sdk_test::CountRows(DbPath()), 0);
}

TEST_F(ReportEventTest, FailedUploadsInDebugModeAreRetriedWithoutARace) {
  // Each failure re-packs and resubmits the event while its attempt count is logged; a data
  // race there makes a sanitizer build end the tool with its own exit code.
  const fixtures::ClosedPort dead;
  fixtures::PointAnalyticsAt(dead.port());
  platform::SystemRoot::Get().PatchMachine({{"settings", {{"telvar_debug_app_key", "DBG" + app_key_}}}});
  const auto run = RunTool(Args("--debug --event retried_event --drain-ms 300"));
  EXPECT_EQ(run.exit_code, 1) << run.output.dump();
  EXPECT_EQ(sdk_test::CountRows(RequestStorage::DbPath("C:\\events", "DBG" + app_key_),
                                "event_code = 'retried_event' AND report_count = 3"),
            1);
}

TEST_F(ReportEventTest, EventTooLargeForAFrameIsLoggedAndDropped) {
  collector::Collector server(collector::TestKeys().private_pem, {});
  fixtures::PointAnalyticsAt(server.Port());
  // 110,000 characters that gzip cannot shrink below the 65,535-byte frame.
  std::mt19937 random(9);
  std::string big(110000, ' ');
  for (char& c : big) c = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[random() % 62];
  const auto run = RunTool(Args("--log report_event --drain-ms 200 --event huge_event --param big=" + big));
  EXPECT_EQ(run.exit_code, 0) << run.output.dump();
  EXPECT_EQ(server.Connections(), 0u);
  const auto log = platform::HostPath(platform::Utf8ToWide(run.output.value("log", "")));
  ASSERT_TRUE(log.has_value());
  std::ifstream in(*log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("analytics event huge_event dropped"), std::string::npos) << text;
}

TEST_F(ReportEventTest, DebugModeUsesTheDebugKeyAndWritesTheSdkLog) {
  collector::Collector server(collector::TestKeys().private_pem, {});
  fixtures::PointAnalyticsAt(server.Port());
  const std::string debug_key = "DBG" + app_key_;
  platform::SystemRoot::Get().PatchMachine({{"settings", {{"telvar_debug_app_key", debug_key}}}});
  const auto run = RunTool(Args("--debug --event debug_event"));
  EXPECT_EQ(run.exit_code, 0) << run.output.dump();
  const auto received = server.WaitFor(1, std::chrono::seconds(5));
  ASSERT_EQ(received.size(), 1u);
  ASSERT_TRUE(received[0].event) << received[0].error;
  EXPECT_EQ(received[0].event->app_key, debug_key);
  EXPECT_EQ(sdk_test::CountRows(RequestStorage::DbPath("C:\\events", debug_key)), 0);  // the debug key's store
  const auto log = fixtures::BuildDir() / "testbed" / "peers" / "report_event" / "telvar_report.log";
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("sdk init debug:true"), std::string::npos);
  EXPECT_NE(text.find("Request_Succeed, event_code=debug_event"), std::string::npos);
}

TEST_F(ReportEventTest, ProcessesShareOneDeviceId) {
  auto first = std::async(std::launch::async, [] { return RunTool("--device-id-only"); });
  auto second = std::async(std::launch::async, [] { return RunTool("--device-id-only"); });
  const auto a = first.get();
  const auto b = second.get();
  const std::string id = a.output.value("device_id", "");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  EXPECT_EQ(b.output.value("device_id", ""), id);
  EXPECT_EQ(RunTool("--device-id-only").output.value("device_id", ""), id);  // profile reused later
}

}  // namespace
