// The process helpers against real processes: shell starts with and without waiting, the
// de-elevated start, the system's regsvr32, lookups by name and the probe service removal.
#include "common/process/process_helper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixtures/scratch_root.h"
#include "peers/process_peer.h"
#include "win32/system_root.h"

namespace {

class ProcessHelperTest : public fixtures::RootTest {};

// Installs the peer as a program of the machine, at a Windows path.
void InstallPeerAs(const std::wstring& windows_path) {
  // Windows paths are mapped to host paths before any file operation, and the parent folders are
  // made first because copying does not create them.
  const auto target = *platform::HostPath(windows_path);
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(*platform::HostPath(peer::Path()), target, std::filesystem::copy_options::overwrite_existing);
}

TEST_F(ProcessHelperTest, ShellExecuteRunWaitsForTheFullExitCode) {
  // The top bit of this code is set, so it would turn negative or be cut if it passed through a
  // narrower or signed type on the way.
  EXPECT_EQ(ShellExecuteRun(peer::Path(), L"--exit=0xC0000005", true, L"", SW_SHOWNORMAL, INFINITE), 0xC0000005u);
  EXPECT_EQ(ShellExecuteAndWait(peer::Path(), L"--exit=3", L"C:\\"), 3u);
  // A start that fails returns the Windows error in the same place as an exit code, here 2.
  EXPECT_EQ(ShellExecuteRun(L"C:\\Program Files\\Missing\\Setup.exe", L"", true, L"", SW_SHOWNORMAL, INFINITE),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(ProcessHelperTest, ShellExecuteRunWithoutWaitOrPastItsTimeOut) {
  const auto stop = peer::StopFile("shell");
  // Without waiting there is no exit code yet, and 0 stands for a successful start.
  EXPECT_EQ(ShellExecuteRun(peer::Path(), L"--until=" + stop, false, L"", SW_SHOWNORMAL, INFINITE), 0u);
  // The child waits for the stop file, so the 100 ms run out and STILL_ACTIVE (259) comes back
  // instead of an exit code.
  EXPECT_EQ(ShellExecuteRun(peer::Path(), L"--until=" + stop, true, L"", SW_HIDE, 100), STILL_ACTIVE);
  // Both are still running (a timed-out child is left running) until told to stop.
  const auto running = OpenProcessesByName(L"CorvaneProcessPeer.exe");
  EXPECT_EQ(running.size(), 2u);
  peer::Touch(stop);
  // The lookup hands over open handles, which the caller must close. Waiting first makes sure that
  // both children have ended before the test does.
  for (const HANDLE process : running) {
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    CloseHandle(process);
  }
}

TEST_F(ProcessHelperTest, LookupsByNameIgnoreCase) {
  // 0 means that no process has the name.
  EXPECT_EQ(FindProcessId(L"CorvaneProcessPeer.exe"), 0u);
  EXPECT_TRUE(OpenProcessesByName(L"").empty());
  const auto stop = peer::StopFile("lookup");
  auto first = peer::Start(L"--until=" + stop);
  auto second = peer::Start(L"--until=" + stop);
  const DWORD found = FindProcessId(L"corvaneprocesspeer.EXE");
  // With two matches either id is right, as the order of the processes is not fixed.
  EXPECT_TRUE(found == first.dwProcessId || found == second.dwProcessId);
  const auto handles = OpenProcessesByName(L"CORVANEPROCESSPEER.exe");
  EXPECT_EQ(handles.size(), 2u);
  for (const HANDLE process : handles) CloseHandle(process);
  // One letter short: the whole name must match, and a prefix is not enough.
  EXPECT_EQ(FindProcessId(L"CorvaneProcessPee.exe"), 0u);
  peer::Touch(stop);
  for (auto* info : {&first, &second}) {
    WaitForSingleObject(info->hProcess, 10000);
    peer::Close(*info);
  }
}

TEST_F(ProcessHelperTest, NonElevatedStartRunsWithARestrictedIdentity) {
  DWORD exit_code = 0;
  // The return value carries the start error, while the child's exit code comes separately through
  // the pointer.
  EXPECT_EQ(CreateProcessNonElevated(L"C:\\missing.exe", L"", &exit_code), ERROR_FILE_NOT_FOUND);
  InstallPeerAs(L"C:\\Program Files\\Halvex\\Corvane\\CorvaneAssistant.exe");
  ASSERT_EQ(CreateProcessNonElevated(L"C:\\Program Files\\Halvex\\Corvane\\CorvaneAssistant.exe",
                                     L"--report --exit=0x80000001", &exit_code),
            0u);
  EXPECT_EQ(exit_code, 0x80000001u);
  const DWORD pid = FindProcessId(L"CorvaneAssistant.exe");
  // The exit code was filled in by the call, so the child had to end before it returned.
  EXPECT_EQ(pid, 0u);  // it has ended
  // The report of the one process started under that name.
  bool seen = false;
  // No other peer runs in this test, so each report in the folder belongs to the de-elevated
  // child.
  for (const auto& file : std::filesystem::directory_iterator(root_.Path() / "peer-reports")) {
    std::ifstream in(file.path());
    const auto report = nlohmann::json::parse(in, nullptr, false);
    EXPECT_EQ(report["elevated"], false);
    EXPECT_EQ(report["argv"][0], "C:\\Program Files\\Halvex\\Corvane\\CorvaneAssistant.exe");
    seen = true;
  }
  // An empty folder would skip the loop and its checks, so at least one report is demanded.
  EXPECT_TRUE(seen);
}

TEST_F(ProcessHelperTest, RegisterComServerRunsTheSystemRegsvr32) {
  // 0xFFFFFFFF marks a regsvr32 that could not be started, apart from the exit codes it returns
  // itself.
  EXPECT_EQ(RegisterComServer(L"C:\\Program Files\\ext.dll"), 0xFFFFFFFFu);  // no regsvr32 on this machine
  InstallPeerAs(L"C:\\Windows\\System32\\regsvr32.exe");
  std::filesystem::create_directories(root_.Path() / "peer-options");
  // The helper builds the command line on its own, so the peer gets its orders from a file named
  // after the program it poses as.
  std::ofstream(root_.Path() / "peer-options" / "regsvr32.exe") << "--report\n--exit=4\n";
  EXPECT_EQ(RegisterComServer(L"C:\\Program Files\\ext.dll"), 4u);
  std::vector<nlohmann::json> reports;
  for (const auto& file : std::filesystem::directory_iterator(root_.Path() / "peer-reports")) {
    std::ifstream in(file.path());
    reports.push_back(nlohmann::json::parse(in, nullptr, false));
  }
  // A single report also shows that the first, failed call started nothing.
  ASSERT_EQ(reports.size(), 1u);
  // The path with a space arrives as one argument, so the helper must have quoted it.
  const std::vector<std::string> expected = {"C:\\Windows\\System32\\regsvr32.exe", "/s", "C:\\Program Files\\ext.dll"};
  EXPECT_EQ(reports[0]["argv"].get<std::vector<std::string>>(), expected);
}

TEST_F(ProcessHelperTest, DeleteVtProbeServiceRemovesAnExistingService) {
  EXPECT_FALSE(DeleteVtProbeService());
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  std::ofstream(*platform::HostPath(L"C:\\cpuinfo_signed.sys")) << "driver";
  SC_HANDLE service = CreateServiceW(manager, L"GET_VT", L"GET_VT", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, L"C:\\cpuinfo_signed.sys", nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  // The service is running when it is removed, which covers more than deleting an idle entry.
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  // Closed before the removal, since an open service handle would leave the deletion pending and
  // the name still in use.
  CloseServiceHandle(service);
  EXPECT_TRUE(DeleteVtProbeService());
  EXPECT_EQ(OpenServiceW(manager, L"GET_VT", SERVICE_QUERY_STATUS), nullptr);
  // The error code tells a service that is gone from an open that failed for another reason, such
  // as denied access.
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_FALSE(DeleteVtProbeService());
  CloseServiceHandle(manager);
}

}  // namespace
