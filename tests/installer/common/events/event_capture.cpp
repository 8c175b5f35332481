/*
 * Keeps one collector and one reporter for the whole process and hands out decoded events in
 * batches. Start builds the shared state once, points the SDK at the collector before the caller's
 * function starts the reporter, and waits for a first event. Next remembers how many events were
 * taken, so each call returns the ones after that; it dereferences the shared state, so Start has
 * to come first. A global gtest environment takes the state down after the last test.
 */
#include "event_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "collector/collector.h"
#include "collector/test_keys.h"
#include "common/reporting/reporter.h"
#include "fixtures/analytics_target.h"
#include "fixtures/scratch_root.h"
#include "report/transport/transport_mgr.h"

namespace event_capture {
namespace {

// Members are destroyed in reverse order, so the server goes before the root.
struct Path {
  fixtures::ScratchRoot root;
  collector::Collector server{collector::TestKeys().private_pem, {}};
  std::size_t taken = 0;
};

std::unique_ptr<Path>& Shared() {
  static std::unique_ptr<Path> path;
  return path;
}

// Ends the path after the last test: nothing of the SDK may outlive the collector and the root.
class Teardown final : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!Shared()) return;
    // The queue is drained first, since its tasks may still hand events to the SDK; only then may
    // the transport stop and the collector go.
    corvane_report::TaskQueue::Shutdown(corvane_report::Reporter::GetInstance().TakeQueue());
    TransportMgr::Instance().Stop();
    Shared().reset();
  }
};

// Registered during static initialization, before the tests run; gtest takes ownership of the
// object.
const auto* const teardown = ::testing::AddGlobalTestEnvironment(new Teardown);

// An event without "seq" gets -1 and so sorts first.
long long Seq(const Event& event) {
  const auto it = event.params.find("seq");
  return it == event.params.end() ? -1 : std::stoll(it->second);
}

}  // namespace

void Start(const std::function<void()>& start) {
  if (Shared()) return;
  Shared() = std::make_unique<Path>();
  fixtures::PointAnalyticsAt(Shared()->server.Port());
  start();
  corvane_report::Reporter::GetInstance().Report("capture_started", {});
  const auto first = Next(1);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first[0].code, "capture_started");
}

std::vector<Event> Next(std::size_t count) {
  Path& path = *Shared();
  // WaitFor counts from the first event of the process, hence taken + count: after 3 events, a
  // request for 2 waits for 5. Events beyond that number are taken too.
  const auto received = path.server.WaitFor(path.taken + count, std::chrono::seconds(20));
  std::vector<Event> events;
  for (std::size_t i = path.taken; i < received.size(); ++i) {
    EXPECT_TRUE(received[i].event) << received[i].error;
    if (!received[i].event) continue;
    events.push_back({received[i].event->event_code,
                      Params(received[i].event->params.begin(), received[i].event->params.end())});
  }
  path.taken = received.size();
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return Seq(a) < Seq(b); });
  return events;
}

const std::set<std::string>& SdkKeys() {
  static const std::set<std::string> keys = {"event_time", "event_code", "seq",  "log_version", "log_id",
                                             "report_count", "platform", "A3",  "A34",         "A99",
                                             "A100",       "A50",        "A67", "A88"};
  return keys;
}

}  // namespace event_capture
