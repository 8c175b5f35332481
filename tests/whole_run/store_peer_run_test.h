// Fixture for whole runs of the installer process against the test back end and the store peer:
// analytics go to the test's own collector, the store peer stays up for a minute, and the back end
// says no to the self update a real run asks for at start-up.
#pragma once

#include "collector/collector.h"
#include "collector/test_keys.h"
#include "engine_fixture.h"
#include "fixtures/analytics_target.h"
#include "store_peer_files.h"

namespace engine_test {

class StorePeerRunTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    fixtures::PointAnalyticsAt(collector_.Port());
    store_peer::WriteScript({{"lifetime_ms", 60000}});
    Backend().SetPost({backend::Scenario::kDownloaderPolicyPath,
                       {{"msg", "SUCCESS"},
                        {"data", {{"need_update", 0}, {"policy_id", 0}, {"supply_id", false}, {"download_url", ""}}}},
                       200,
                       std::nullopt});
  }
  void TearDown() override {
    store_peer::StopAll();
    EngineTest::TearDown();
  }

  collector::Collector collector_{collector::TestKeys().private_pem, {}};
};

}  // namespace engine_test
