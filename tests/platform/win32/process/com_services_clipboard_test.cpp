// COM apartment bookkeeping, the service table, the clipboard journal and global memory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <thread>

#include "fixtures/deep_input.h"
#include "fixtures/scratch_root.h"
#include "win32/clipboard.h"
#include "win32/com.h"
#include "win32/global_memory.h"
#include "win32/journal.h"
#include "win32/services.h"
#include "win32/system_root.h"

namespace {

// Covers four parts of the platform that keep state between calls: the COM count of each thread,
// the service table, the clipboard and the global memory blocks. The checks walk through that
// state step by step, so an added or removed call shifts the results expected after it. The
// service and clipboard tests also read the journal, which records the steps that succeeded. The
// service table lives in services.json under the current root, where one test damages it on
// purpose, and the clipboard takes its data from a global memory block.
TEST(ComApartment, CountsPerThreadAndRefusesAnotherModel) {
  // A fresh thread starts with no apartment, whatever the test thread has done before.
  std::thread([] {
    EXPECT_FALSE(platform::ComInitialized());
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);  // not counted
    // Another thread has its own apartment.
    std::thread([] { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); CoUninitialize(); }).join();
    // The two accepted calls left a count of 2, so this one lowers it to 1 and COM stays
    // initialized; the next brings it to 0.
    CoUninitialize();
    EXPECT_TRUE(platform::ComInitialized());
    CoUninitialize();
    EXPECT_FALSE(platform::ComInitialized());
    CoUninitialize();  // one too many does no harm
    // S_OK rather than S_FALSE shows that the surplus call above did not push the count below
    // zero.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
    int reserved = 0;
    EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
  }).join();
}

class ServiceTest : public fixtures::RootTest {};

TEST_F(ServiceTest, DriverServiceLifecycle) {
  // The service is created with the Windows path, but the file has to be made through its host
  // path. It must exist, or the start further down would fail.
  const auto driver = *platform::HostPath(L"C:\\Program Files\\Halvex\\Corvane\\cpuinfo_signed.sys");
  std::filesystem::create_directories(driver.parent_path());
  std::ofstream(driver) << "driver";

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = CreateServiceW(manager, L"GET_VT", L"GET_VT", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                     L"C:\\Program Files\\Halvex\\Corvane\\cpuinfo_signed.sys", nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  // Service names are compared without regard to case, so get_vt collides with GET_VT.
  EXPECT_EQ(CreateServiceW(manager, L"get_vt", nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                           SERVICE_ERROR_IGNORE, L"C:\\x.sys", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);

  SERVICE_STATUS status{};
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  // The second start was refused and must not be journaled, so there is one entry.
  EXPECT_EQ(platform::journal::Read("service_started").size(), 1u);

  // Another handle sees the same service; stop, delete, and it is gone once closed.
  SC_HANDLE again = OpenServiceW(manager, L"Get_Vt", SERVICE_ALL_ACCESS);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(ControlService(again, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  ASSERT_TRUE(DeleteService(again));
  // again and service are both still open, so the deletion is pending and the name is reported as
  // marked. Once both are closed, the same call reports that the service does not exist.
  EXPECT_EQ(OpenServiceW(manager, L"GET_VT", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_TRUE(CloseServiceHandle(again));
  EXPECT_TRUE(CloseServiceHandle(service));
  EXPECT_EQ(OpenServiceW(manager, L"GET_VT", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_TRUE(CloseServiceHandle(manager));
}

TEST_F(ServiceTest, StartNeedsTheBinaryAndCreateNeedsElevation) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // Creating a service does not look for its binary; the missing file shows up only when the
  // service is started.
  SC_HANDLE service = CreateServiceW(manager, L"Missing", nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, L"\\??\\C:\\missing.sys", nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);

  // The service had to be created before this, since full access to the manager is refused from
  // here on. Connecting and querying still work.
  platform::SystemRoot::Get().PatchMachine({{"elevated", false}});
  EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SC_HANDLE reader = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(reader, nullptr);
  SC_HANDLE query_only = OpenServiceW(reader, L"Missing", SERVICE_QUERY_STATUS);
  ASSERT_NE(query_only, nullptr);
  // The handle was opened for SERVICE_QUERY_STATUS alone, which does not include the right to
  // delete.
  EXPECT_FALSE(DeleteService(query_only));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseServiceHandle(query_only);
  CloseServiceHandle(reader);
}

TEST_F(ServiceTest, DamagedTableIsNeitherUsedNorOverwritten) {
  // One table is not JSON at all; the other is well formed but nests 100000 arrays inside a name.
  const std::string deep = R"({"x":{"name":)" + fixtures::NestedJsonArrays(100000) + "}}";
  for (const std::string& damaged : {std::string("{not json"), deep}) {
    std::ofstream(platform::SystemRoot::Get().Path() / "services.json", std::ios::trunc) << damaged;
    // One MiB of stack leaves about 10 bytes for each of the 100000 levels, so code that recursed
    // once per level would overflow here.
    fixtures::RunOnStack(1024 * 1024, [] {
      SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
      EXPECT_EQ(CreateServiceW(manager, L"X", nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                               SERVICE_ERROR_IGNORE, L"C:\\x.sys", nullptr, nullptr, nullptr, nullptr, nullptr),
                nullptr);
      EXPECT_EQ(GetLastError(), ERROR_BADDB);
      CloseServiceHandle(manager);
    });
    std::ifstream in(platform::SystemRoot::Get().Path() / "services.json");
    // The refused create must leave the file byte for byte as it was, so that damaged data is not
    // replaced by an empty table.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), damaged);
  }
}

class ClipboardTest : public fixtures::RootTest {};

TEST_F(ClipboardTest, StepsAreJournaledAndTheBlockChangesHands) {
  const std::wstring text = L"diagnosis 12 \u4e2d";
  // The text has 14 characters, and one more is needed for the terminator.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (text.size() + 1) * sizeof(wchar_t));
  ASSERT_NE(block, nullptr);
  void* data = GlobalLock(block);
  ASSERT_NE(data, nullptr);
  std::memcpy(data, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  // GlobalUnlock returns FALSE when the last lock goes; NO_ERROR tells that apart from a real
  // failure.
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GetLastError(), NO_ERROR);

  // A refused call leaves the block with the caller, which is why the same block can be passed
  // again below.
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), nullptr);  // not open
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  ASSERT_TRUE(OpenClipboard(nullptr));
  std::thread([] { EXPECT_FALSE(OpenClipboard(nullptr)); }).join();
  ASSERT_TRUE(EmptyClipboard());
  // From here on the clipboard owns the block, so the test must not free it.
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());

  std::vector<std::string> steps;
  // The set without an open clipboard, the other thread's open and the second close all failed,
  // and none of them may appear among the steps.
  for (const auto& entry : platform::journal::Read("clipboard")) steps.push_back(entry["step"]);
  EXPECT_EQ(steps, (std::vector<std::string>{"open", "empty", "set", "close"}));
  // Entry 2 is the "set" step; the journal holds its text as UTF-8, where U+4E2D becomes three
  // bytes.
  EXPECT_EQ(platform::journal::Read("clipboard")[2]["text"], "diagnosis 12 \xe4\xb8\xad");

  // The next empty frees the block the clipboard owns.
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(GlobalSize(block), 0u);
}

TEST(GlobalMemory, LocksCountAndUnknownHandlesFail) {
  HGLOBAL movable = GlobalAlloc(GHND, 8);
  ASSERT_NE(GlobalLock(movable), nullptr);
  ASSERT_NE(GlobalLock(movable), nullptr);
  // Two locks were taken: the first unlock leaves one and returns TRUE, the second leaves none and
  // returns FALSE.
  EXPECT_TRUE(GlobalUnlock(movable));
  EXPECT_FALSE(GlobalUnlock(movable));
  EXPECT_EQ(GlobalFree(movable), nullptr);
  // GlobalFree returns null on success and the handle itself on failure, so a second free is
  // reported through the return value.
  EXPECT_EQ(GlobalFree(movable), movable);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // GPTR gives fixed, zeroed memory, whose handle is the pointer itself.
  HGLOBAL fixed = GlobalAlloc(GPTR, 4);
  EXPECT_EQ(GlobalLock(fixed), fixed);
  EXPECT_EQ(static_cast<unsigned char*>(fixed)[3], 0);
  EXPECT_EQ(LocalFree(fixed), nullptr);
}

}  // namespace
