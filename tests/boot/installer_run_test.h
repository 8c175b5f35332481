// The base of the tests that run the real installer: a fresh root whose analytics go to a
// collector on loopback, the decoded events of a run, and an installed store client on demand.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "collector/collector.h"
#include "collector/test_keys.h"
#include "common/multi_inst.h"
#include "common/registry_helper.h"
#include "fixtures/analytics_target.h"
#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace boot_test {

namespace fs = std::filesystem;
using Params = std::map<std::string, std::string>;

class InstallerRunTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    MultiInst::GetInstance().Init(L"Corvane");
    fixtures::PointAnalyticsAt(collector_.Port());
    // The runs' windows, which no user sees, are laid out by the kit's headless driver.
    setenv("DUI_BACKEND", "headless", 1);
  }
  void TearDown() override { unsetenv("DUI_BACKEND"); }

  // Every event the root's finished runs reported, by event code.
  std::multimap<std::string, Params> Events() {
    std::multimap<std::string, Params> events;
    for (const auto& received : fixtures::DeliveredFrames(collector_)) {
      EXPECT_TRUE(received.event) << received.error;
      if (received.event)
        events.emplace(received.event->event_code, Params(received.event->params.begin(), received.event->params.end()));
    }
    return events;
  }

  // The events the root's finished runs reported since the last call.
  std::vector<std::pair<std::string, Params>> NewEvents() {
    const auto received = fixtures::DeliveredFrames(collector_);
    std::vector<std::pair<std::string, Params>> events;
    for (std::size_t i = taken_; i < received.size(); ++i) {
      EXPECT_TRUE(received[i].event) << received[i].error;
      if (received[i].event)
        events.emplace_back(received[i].event->event_code,
                            Params(received[i].event->params.begin(), received[i].event->params.end()));
    }
    taken_ = received.size();
    return events;
  }

  static fs::path Host(const std::wstring& windows_path) { return *platform::HostPath(windows_path); }

  // The version and both programs of an installed store client.
  static void InstallStoreClient() {
    const MultiInst& env = MultiInst::GetInstance();
    registry::WriteString(HKEY_CURRENT_USER, env.GetRegistryKey(ComponentType::kStore), L"Version", L"3.1.0.0");
    const fs::path store = Host(env.GetComponentVersionDir(ComponentType::kStore, true));
    std::ofstream(store / "CorvaneStore.exe") << "x";
    std::ofstream(store / "Corvane.exe") << "x";
  }
  // An installed store client whose main version predates its UI library: complete, so a run
  // has no engine and its front end ends by itself (a silent one, or a window that is never
  // shown).
  static void InstallCompleteStoreClient() {
    InstallStoreClient();
    registry::WriteString(HKEY_CURRENT_USER, MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther), L"Version",
                          L"2.9.0.0");
  }

  collector::Collector collector_{collector::TestKeys().private_pem, {}};
  std::size_t taken_ = 0;
};

}  // namespace boot_test
