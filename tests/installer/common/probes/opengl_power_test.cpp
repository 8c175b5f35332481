// The OpenGL demo check with the checker peer in the client component's folder, and the power
// status on described machines.
#include <chrono>
#include <thread>

#include "common/probes/opengl_demo.h"
#include "common/probes/power_status.h"
#include "common/process/process_helper.h"
#include "common/config/registry_helper.h"
#include "probe_test.h"
#include "fixtures/wait_until.h"

namespace {

const std::wstring kEnvKey = L"SOFTWARE\\Halvex\\Corvane\\Env";

std::int64_t StoredDemoResult() {
  return static_cast<std::int64_t>(registry::ReadQword(HKEY_LOCAL_MACHINE, kEnvKey, L"OpenglDemoResult", 12345));
}

class OpenglDemoTest : public ProbeTest {
 protected:
  // As the installer's shutdown does: the check's thread is joined before the process ends.
  void TearDown() override {
    StopOpenglDemo();
    ProbeTest::TearDown();
  }
  static void InstallChecker() { Place(Built("testbed/peers/graphics/opengl_checker.exe"), ComponentFolder(), L"opengl_checker.exe"); }
};

TEST_F(OpenglDemoTest, CheckerRunsRestrictedInItsFolderAndItsCodeIsKept) {
  InstallChecker();
  Describe({{"opengl_checker", {{"exit_code", -3}}}});
  EXPECT_EQ(RunOpenglDemo(), -3);
  EXPECT_EQ(StoredDemoResult(), -3);  // sign-extended
  EXPECT_EQ(GetOpenglDemoResult(), -3);
  const auto runs = Journal("opengl_checker_run");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0]["elevated"].get<bool>());
  EXPECT_TRUE(runs[0]["arguments"].empty());
  EXPECT_EQ(platform::Utf8ToWide(runs[0]["folder"].get<std::string>()), ComponentFolder());
}

TEST_F(OpenglDemoTest, StoredZeroOrMissingCheckerRunsNothing) {
  EXPECT_EQ(RunOpenglDemo(), 0);  // no checker installed
  EXPECT_EQ(StoredDemoResult(), 12345);
  InstallChecker();
  registry::WriteQword(HKEY_LOCAL_MACHINE, kEnvKey, L"OpenglDemoResult", 0);
  EXPECT_EQ(RunOpenglDemo(), 0);
  EXPECT_TRUE(Journal("opengl_checker_run").empty());
}

TEST_F(OpenglDemoTest, ResultThatMeansNoneIsRunAgainByTheNextProcess) {
  InstallChecker();
  Describe({{"opengl_checker", {{"exit_code", kNoOpenglDemoResult}}}});
  EXPECT_EQ(RunOpenglDemo(), kNoOpenglDemoResult);
  EXPECT_EQ(StoredDemoResult(), kNoOpenglDemoResult);
  EXPECT_EQ(RunOpenglDemo(), kNoOpenglDemoResult);  // read as "no result", so it runs again
  EXPECT_EQ(Journal("opengl_checker_run").size(), 2u);
}

TEST_F(OpenglDemoTest, ConcurrentReadersStartOneCheck) {
  InstallChecker();
  Describe({{"opengl_checker", {{"exit_code", 5}}}});
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i)
    readers.emplace_back([] {
      const std::int32_t result = GetOpenglDemoResult();
      EXPECT_TRUE(result == kNoOpenglDemoResult || result == 5) << result;
    });
  for (auto& reader : readers) reader.join();
  // The check runs on a thread of its own; wait (bounded) until it stored its code.
  fixtures::WaitUntil([] { return StoredDemoResult() == 5; }, std::chrono::seconds(30));
  EXPECT_EQ(StoredDemoResult(), 5);
  EXPECT_EQ(GetOpenglDemoResult(), 5);
  EXPECT_EQ(Journal("opengl_checker_run").size(), 1u);
}

// Shutdown stops a check whose checker hangs: the checker is ended, nothing is stored, and no
// later reader of this process starts another.
TEST_F(OpenglDemoTest, StopEndsAHangingCheckWithoutAResult) {
  InstallChecker();
  Describe({{"opengl_checker", {{"exit_code", 5}, {"run_ms", 600000}}}});
  EXPECT_EQ(GetOpenglDemoResult(), kNoOpenglDemoResult);
  // The check starts once per process: this test needs a process of its own, as ctest runs it.
  fixtures::WaitUntil([&] { return !Journal("opengl_checker_run").empty(); }, std::chrono::seconds(30));
  ASSERT_EQ(Journal("opengl_checker_run").size(), 1u);
  const auto stopping = std::chrono::steady_clock::now();
  StopOpenglDemo();
  // Not the checker's own time limit (a minute) that ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(30));
  EXPECT_EQ(FindProcessId(L"opengl_checker.exe"), 0u);
  EXPECT_EQ(StoredDemoResult(), 12345);
  EXPECT_EQ(GetOpenglDemoResult(), kNoOpenglDemoResult);
  EXPECT_EQ(Journal("opengl_checker_run").size(), 1u);
}

TEST_F(ProbeTest, PowerStatusOnDescribedMachines) {
  const struct {
    const char* label;
    nlohmann::json power;
    bool on_ac;
    double fraction;
    double seconds;
    int ac_line;
    bool battery;
  } cases[] = {
      {"desktop", {{"ac_line_status", 1}, {"battery_flag", 128}, {"battery_life_percent", 255}}, true, 1.0, 0.0, 1, false},
      {"mains, full", {{"ac_line_status", 1}, {"battery_flag", 1}, {"battery_life_percent", 100}, {"battery_full_life_time", 9000}},
       true, 1.0, 0.0, 1, true},
      {"mains, 80%", {{"ac_line_status", 1}, {"battery_flag", 9}, {"battery_life_percent", 80}, {"battery_full_life_time", 9000}},
       true, 0.8, 9000.0, 1, true},
      {"battery, time unknown",
       {{"ac_line_status", 0}, {"battery_flag", 2}, {"battery_life_percent", 30}, {"battery_life_time", 0xFFFFFFFFu}},
       false, 0.3, -1.0, 0, true},
      {"battery, 90 min", {{"ac_line_status", 0}, {"battery_flag", 1}, {"battery_life_percent", 70}, {"battery_life_time", 5400}},
       false, 0.7, 5400.0, 0, true},
      {"unknown mains", {{"ac_line_status", 255}, {"battery_flag", 255}}, true, 1.0, 0.0, 255, false},
  };
  for (const auto& c : cases) {
    Describe({{"power", nullptr}});
    Describe({{"power", c.power}});
    PowerStatus status;
    GetPowerStatus(status);
    EXPECT_EQ(status.on_ac, c.on_ac) << c.label;
    EXPECT_DOUBLE_EQ(status.battery_fraction, c.fraction) << c.label;
    EXPECT_DOUBLE_EQ(status.seconds_left, c.seconds) << c.label;
    EXPECT_EQ(status.ac_line_status, c.ac_line) << c.label;
    EXPECT_EQ(status.has_battery, c.battery) << c.label;
  }
  Describe({{"power", {{"fail", true}}}});
  PowerStatus status;
  status.seconds_left = 5;
  GetPowerStatus(status);
  EXPECT_TRUE(status.on_ac);
  EXPECT_DOUBLE_EQ(status.seconds_left, 0.0);
  EXPECT_EQ(status.ac_line_status, 255);  // the owner's value stays
  EXPECT_FALSE(status.has_battery);
}

TEST_F(ProbeTest, PowerSaverFlag) {
  Describe({{"power", {{"system_status_flag", 1}}}});
  PowerStatus status;
  GetPowerStatus(status);
  EXPECT_TRUE(status.power_saver);
}

}  // namespace
