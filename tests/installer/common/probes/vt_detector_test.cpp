// The virtualisation probe against the service manager and the driver's device of the stand-in:
// answers, caching, failures, and that the service never stays behind.
#include <fstream>

#include "common/config/registry_helper.h"
#include "common/probes/vt_detector.h"
#include "probe_test.h"

namespace {

// Runs the detector against a described driver answer and then looks at three traces it leaves:
// the stored state, the journal, and whether the service remains.
class VtDetectorTest : public ProbeTest {
 protected:
  // Only the file's presence matters to these tests, so its content is plain text. Without this
  // call the service is created but cannot start, and the query gives -1.
  void InstallDriver() {
    const auto driver = *platform::HostPath(ComponentFolder() + L"\\cpuinfo_signed.sys");
    std::ofstream(driver) << "driver";
  }

  // The default 77 lies outside the states 1, 0 and -1, so a test can tell "nothing was recorded"
  // from a recorded result. The cast brings a stored -1 back as a signed number.
  static std::int64_t StoredState() {
    return static_cast<std::int64_t>(registry::ReadQword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvex\\Corvane", L"VtState", 77));
  }

  // Asks only for query access, so looking does not alter the service. Both handles are closed
  // again because Windows keeps a deleted service in place while a handle to it is open.
  static bool ServiceExists() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, L"GET_VT", SERVICE_QUERY_STATUS);
    const bool exists = service != nullptr;
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return exists;
  }
};

TEST_F(VtDetectorTest, DriverAnswers) {
  // Exactly one of two values decides: 0x2000 gives 1 and 0x1000 gives 0. Both together (0x3000)
  // or neither (0) give -1, which is recorded like any other answer.
  const struct {
    std::uint32_t answer;
    std::int32_t state;
  } cases[] = {{0x2000, 1}, {0x1000, 0}, {0x3000, -1}, {0, -1}};
  for (const auto& c : cases) {
    InstallDriver();
    Describe({{"vt_driver", {{"answer", c.answer}}}});
    // A fresh detector for each row, since one that has answered keeps its first result.
    VtDetector detector;
    EXPECT_EQ(detector.Query(), c.state) << c.answer;
    EXPECT_EQ(StoredState(), c.state) << c.answer;
    EXPECT_FALSE(ServiceExists());
  }
  const auto calls = Journal("driver_io");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0]["code"], 0x222000);
  const auto started = Journal("service_started");
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started[0]["name"], "GET_VT");
}

TEST_F(VtDetectorTest, SecondQueryIsCachedWithoutServiceAccess) {
  InstallDriver();
  Describe({{"vt_driver", {{"answer", 0x2000}}}});
  VtDetector detector;
  EXPECT_EQ(detector.Query(), 1);
  // A second trip to the driver would now yield 0, so the 1 below can only come from the cache.
  Describe({{"vt_driver", {{"answer", 0x1000}}}});
  EXPECT_EQ(detector.Query(), 1);
  EXPECT_EQ(Journal("service_started").size(), 1u);
}

TEST_F(VtDetectorTest, FailuresGiveMinusOneOnceAndRemoveTheService) {
  // No driver file: the service is created but cannot start.
  VtDetector missing_driver;
  EXPECT_EQ(missing_driver.Query(), -1);
  EXPECT_FALSE(ServiceExists());
  EXPECT_EQ(StoredState(), 77);  // nothing recorded
  InstallDriver();
  EXPECT_EQ(missing_driver.Query(), -1);  // no retry in the same process
  EXPECT_TRUE(Journal("service_started").empty());

  // Not elevated: the service manager refuses.
  Describe({{"elevated", false}});
  // The driver file is in place by now, so the missing elevation alone explains this failure.
  VtDetector not_elevated;
  EXPECT_EQ(not_elevated.Query(), -1);
  EXPECT_TRUE(Journal("driver_io").empty());
}

TEST_F(VtDetectorTest, LeftoverServiceIsReplaced) {
  InstallDriver();
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // The leftover points at C:\old.sys, which this test never creates. Starting it would fail with
  // -1, so the 0 below shows that the service was set up anew.
  SC_HANDLE stale = CreateServiceW(manager, L"GET_VT", L"GET_VT", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, L"C:\\old.sys", nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
  ASSERT_NE(stale, nullptr);
  CloseServiceHandle(stale);
  CloseServiceHandle(manager);
  Describe({{"vt_driver", {{"answer", 0x1000}}}});
  VtDetector detector;
  EXPECT_EQ(detector.Query(), 0);
  EXPECT_FALSE(ServiceExists());
}

}  // namespace
