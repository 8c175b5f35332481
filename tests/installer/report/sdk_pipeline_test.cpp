// The SDK in this process, end to end: reporter, facade, scheduler, store, uploader, collector.
// The transport starts once per process, so the whole path is one test.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>

#include "collector/collector.h"
#include "collector/test_keys.h"
#include "common/reporting/reporter.h"
#include "common/base/text_util.h"
#include "fixtures/analytics_target.h"
#include "fixtures/scratch_root.h"
#include "report/storage/request_storage.h"
#include "report/telvar_client.h"
#include "report/transport/transport_mgr.h"
#include "report/utils/telvar_utils.h"
#include "sdk_test_support.h"

namespace {

std::map<std::string, std::string> ParamsOf(const collector::DecodedEvent& event) {
  std::map<std::string, std::string> params;
  for (const auto& [key, value] : event.params) params[key] = value;
  return params;
}

class SdkPipelineTest : public fixtures::RootTest {};

TEST_F(SdkPipelineTest, ReporterEventsReachTheCollectorWithEveryParameterInOverrideOrder) {
  collector::Collector server(collector::TestKeys().private_pem, {});
  fixtures::PointAnalyticsAt(server.Port());

  TelvarConfig config;
  config.app_key = "PIPELINEKEY00001";
  config.db_dir = sdk_test::DbFolder("pipeline");
  const std::string db_path = RequestStorage::DbPath(config.db_dir, config.app_key);
  auto& reporter = corvane_report::Reporter::GetInstance();
  reporter.Init(config, {{"shared", "common"}, {"channel", "c1"}},
                {{"A3", [] { return std::string("getter-id"); }}, {"dyn", [] { return std::string("d1"); }}});

  const std::string device_id = TelvarClient::TelvarDeviceId();
  ASSERT_TRUE(std::regex_match(device_id, std::regex("[0-9a-f]{32}"))) << device_id;
  EXPECT_EQ(TelvarClient::common_params().at("A3"), device_id);  // added when missing

  const std::map<std::string, std::string> caller = {
      {"platform", "mac"}, {"report_count", "7"}, {"shared", "caller"}, {"mine", "x"}, {"bad", "\xE9t\xE9"}};
  reporter.Report("first_event", caller);
  reporter.Report("second_event", {});
  reporter.Report("third_event", {});
  auto received = server.WaitFor(3, std::chrono::seconds(20));
  ASSERT_EQ(received.size(), 3u);
  std::map<std::string, std::map<std::string, std::string>> by_code;
  for (const auto& r : received) {
    ASSERT_TRUE(r.event) << r.error;
    EXPECT_EQ(r.event->app_key, config.app_key);
    by_code[r.event->event_code] = ParamsOf(*r.event);
  }
  const auto& p = by_code.at("first_event");
  EXPECT_EQ(p.at("platform"), "win");
  EXPECT_EQ(p.at("report_count"), "0");
  EXPECT_EQ(p.at("shared"), "common");  // a common parameter wins over the caller's
  EXPECT_EQ(p.at("mine"), "x");
  EXPECT_EQ(p.at("bad"), "\xC3\xA9t\xC3\xA9");  // repaired to UTF-8
  EXPECT_EQ(p.at("channel"), "c1");
  EXPECT_EQ(p.at("A3"), "getter-id");  // a getter wins over the device id
  EXPECT_EQ(p.at("A50"), device_id);   // taken from A3 before the getters ran
  EXPECT_EQ(p.at("dyn"), "d1");
  EXPECT_EQ(p.at("event_code"), "first_event");
  EXPECT_EQ(p.at("A34"), p.at("event_time"));
  EXPECT_EQ(p.at("log_version"), "1.1.2.3");
  EXPECT_EQ(p.at("A99"), "Y");
  EXPECT_EQ(p.at("A88"), "0");
  EXPECT_EQ(p.at("A67"), WideToUtf8(utils::GetExeFileName()));
  EXPECT_TRUE(std::regex_match(p.at("log_id"), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  // Queued in order by the reporter's worker: seq and the INI log id follow.
  EXPECT_EQ(p.at("seq"), "0");
  EXPECT_EQ(by_code.at("second_event").at("seq"), "1");
  EXPECT_EQ(by_code.at("third_event").at("seq"), "2");
  EXPECT_EQ(p.at("A100"), "1");
  EXPECT_EQ(by_code.at("third_event").at("A100"), "3");

  // Delivered events leave the store.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sdk_test::CountRows(db_path) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sdk_test::CountRows(db_path), 0);

  // Shutdown: the reporter's queue is drained, then the transport stops quickly (nothing queued).
  corvane_report::TaskQueue::Shutdown(reporter.TakeQueue());
  const auto stop_begin = std::chrono::steady_clock::now();
  TransportMgr::Instance().Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_begin, std::chrono::milliseconds(900));

  // A report after the stop is kept in the store for a later process.
  reporter.Report("after_stop", {});
  EXPECT_EQ(sdk_test::CountRows(db_path, "event_code = 'after_stop' AND running = 0"), 1);
}

}  // namespace
