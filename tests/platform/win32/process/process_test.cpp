// Starting real processes: 32-bit exit codes, waits with time-outs, termination, the command
// line and folder a child sees, and the identity it starts with.
#include "win32/clock.h"
#include "win32/global_memory.h"
#include "win32/process.h"
#include "win32/shell_execute.h"
#include "win32/token.h"
#include "win32/toolhelp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fixtures/scratch_root.h"
#include "peers/process_peer.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace {

// Starts real child processes and checks what the parent learns of them and what they learn of
// themselves. Most tests start a peer, which ends with a chosen code, waits for a stop file or
// writes a report that is looked up by process id. ExitCodeAfterWait then waits for the end and
// fetches the code, and peer::Close gives the handles back. Wherever a test needs the child alive,
// its checks come before the stop file is touched or the process is terminated.
class ProcessTest : public fixtures::RootTest {};

// Waits for at most ten seconds, so a stuck child fails the test instead of hanging it. The handle
// stays open and is still the caller's to close.
DWORD ExitCodeAfterWait(HANDLE process) {
  EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(process, &code));
  return code;
}

TEST_F(ProcessTest, ExitCodesAreThirtyTwoBits) {
  // A host exit status keeps just the low 8 bits, where 256 would turn into 0; the peer's code
  // must arrive in full.
  for (const DWORD code : {0u, 1u, 255u, 256u, 0xC0000005u, 0xFFFFFFFFu}) {
    auto info = peer::Start(L"--exit=" + std::to_wstring(code));
    EXPECT_EQ(ExitCodeAfterWait(info.hProcess), code);
    // The thread handle names the same ending.
    EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0);
    peer::Close(info);
  }
}

TEST_F(ProcessTest, OtherProgramsGiveTheirProcessStatus) {
  // A program that is not part of the platform has nothing but the host status to give, so 300 is
  // cut to 300 - 256 = 44.
  std::wstring line = LR"(Z:\bin\sh -c "exit 300")";
  STARTUPINFOW startup = peer::Startup();
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(ExitCodeAfterWait(info.hProcess), 300u & 0xFF);
  peer::Close(info);
}

TEST_F(ProcessTest, DeathBySignalShowsAsTheWindowsStatus) {
  auto info = peer::Start(L"--segv");
  // A segmentation fault is reported as the status Windows uses for an access violation.
  EXPECT_EQ(ExitCodeAfterWait(info.hProcess), 0xC0000005u);
  peer::Close(info);
}

TEST_F(ProcessTest, StillActiveWhileRunningAndWaitsTimeOut) {
  const auto stop = peer::StopFile("running");
  auto info = peer::Start(L"--until=" + stop + L" --exit=7");
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  // A running process has no exit code yet; the query succeeds all the same and gives this value.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 100), WAIT_TIMEOUT);
  peer::Touch(stop);
  EXPECT_EQ(ExitCodeAfterWait(info.hProcess), 7u);
  peer::Close(info);
}

TEST_F(ProcessTest, TerminateSetsTheExitCodeAndOpenByIdSharesIt) {
  // This file is never touched, so the peer can end only by being terminated.
  const auto stop = peer::StopFile("never");
  auto info = peer::Start(L"--until=" + stop);
  const HANDLE opened = OpenProcess(PROCESS_ALL_ACCESS, FALSE, info.dwProcessId);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(GetProcessId(opened), info.dwProcessId);
  ASSERT_TRUE(TerminateProcess(opened, 0xE0000042u));
  // The process was terminated through the other handle, yet both must report the same code.
  EXPECT_EQ(ExitCodeAfterWait(info.hProcess), 0xE0000042u);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(opened, &code));
  EXPECT_EQ(code, 0xE0000042u);
  // An ended process cannot be ended again.
  EXPECT_FALSE(TerminateProcess(info.hProcess, 1));
  CloseHandle(opened);
  peer::Close(info);
}

TEST_F(ProcessTest, ChildSeesItsExactCommandLineAndFolder) {
  const std::wstring arguments = LR"(--report a\\\"b "c d" "" e\\ "f\\")";
  std::wstring line = peer::CommandLine(arguments);
  std::wstring folder = L"C:\\Users";
  STARTUPINFOW startup = peer::Startup();
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup, &info));
  const auto report = peer::Report(info.dwProcessId);
  ASSERT_TRUE(report.is_object());
  // The child gets the line unchanged, quotes included; only argv below is split.
  EXPECT_EQ(report["command_line"], platform::WideToUtf8(line));
  const std::vector<std::string> expected = {platform::WideToUtf8(peer::Path()), "--report", R"(a\"b)", "c d", "", R"(e\\)", R"(f\)"};
  EXPECT_EQ(report["argv"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ(report["cwd"], platform::HostPath(folder)->string());
  EXPECT_EQ(ExitCodeAfterWait(info.hProcess), 0u);
  peer::Close(info);
}

TEST_F(ProcessTest, ChildInheritsNoHandles) {
  // A descriptor opened without close-on-exec, as a library might.
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int leaked = dup2(null_fd, 200);  // the copy is not close-on-exec
  close(null_fd);
  // The copy must sit at exactly 200, since that is the number looked for in the child's list of
  // open descriptors.
  ASSERT_EQ(leaked, 200);
  auto info = peer::Start(L"--report");
  const auto report = peer::Report(info.dwProcessId);
  close(leaked);
  ASSERT_TRUE(report.is_object());
  for (const int fd : report["open_fds"].get<std::vector<int>>()) EXPECT_NE(fd, 200);
  ExitCodeAfterWait(info.hProcess);
  peer::Close(info);
}

TEST_F(ProcessTest, StartFailuresGiveWindowsErrors) {
  STARTUPINFOW startup = peer::Startup();
  PROCESS_INFORMATION info{};
  std::wstring missing = LR"("C:\Program Files\Missing\Setup.exe" /s)";
  EXPECT_FALSE(CreateProcessW(nullptr, missing.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The drive itself is unknown here, which gives a different error from a missing file on a drive
  // that exists.
  EXPECT_FALSE(CreateProcessW(LR"(Q:\nodrive.exe)", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  std::wstring line = peer::CommandLine(L"");
  // The program is fine in this call, so the error can only come from the working folder.
  EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, L"C:\\no\\such\\folder", &startup, &info));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  // A file that is no program.
  std::ofstream(*platform::HostPath(L"C:\\notes.exe")) << "text";
  EXPECT_FALSE(CreateProcessW(L"C:\\notes.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
}

TEST_F(ProcessTest, ProductProgramCopiedIntoADriveKeepsItsNameAndRuns) {
  const auto target = *platform::HostPath(L"C:\\Program Files\\Halvex\\Corvane") / "CorvaneStore.exe";
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(*platform::HostPath(peer::Path()), target);
  // Windows knows no execute bit: a program unpacked without one still runs.
  std::filesystem::permissions(target, std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::remove);
  std::wstring line = LR"("C:\Program Files\Halvex\Corvane\CorvaneStore.exe" --report --exit=3)";
  STARTUPINFOW startup = peer::Startup();
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) << GetLastError();
  WCHAR image[MAX_PATH];
  // The size goes in as the capacity of image, counted in characters and not in bytes.
  DWORD size = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameW(info.hProcess, 0, image, &size));
  // The process must be named after the copy it was started from, not after the peer's own file.
  EXPECT_STREQ(image, L"C:\\Program Files\\Halvex\\Corvane\\CorvaneStore.exe");
  EXPECT_EQ(ExitCodeAfterWait(info.hProcess), 3u);
  peer::Close(info);
}

TEST_F(ProcessTest, RestrictedTokenStartsANonElevatedChild) {
  HANDLE own = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY | READ_CONTROL, &own));
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(own, TokenElevation, &elevation, sizeof elevation, &size));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(elevation.TokenIsElevated, 1u);  // the machine description's default
  HANDLE restricted = nullptr;
  // No groups are disabled or restricted; DISABLE_MAX_PRIVILEGE is the one change asked for, and
  // it is enough to make the child start without elevation.
  ASSERT_TRUE(CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr, &restricted));

  std::wstring line = peer::CommandLine(L"--report");
  STARTUPINFOW startup = peer::Startup();
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessAsUserW(restricted, peer::Path().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &info));
  EXPECT_EQ(peer::Report(info.dwProcessId)["elevated"], false);
  // Others may ask about the child's identity too.
  HANDLE child_token = nullptr;
  ASSERT_TRUE(OpenProcessToken(info.hProcess, TOKEN_QUERY, &child_token));
  ASSERT_TRUE(GetTokenInformation(child_token, TokenElevation, &elevation, sizeof elevation, &size));
  EXPECT_EQ(elevation.TokenIsElevated, 0u);
  ExitCodeAfterWait(info.hProcess);
  peer::Close(info);

  // A plain start after the restricted one is elevated again, so the restricted token affected
  // just the child it was used for.
  auto normal = peer::Start(L"--report");
  EXPECT_EQ(peer::Report(normal.dwProcessId)["elevated"], true);
  ExitCodeAfterWait(normal.hProcess);
  peer::Close(normal);
  for (HANDLE h : {own, restricted, child_token}) CloseHandle(h);
}

TEST_F(ProcessTest, ElevationFollowsTheMachineDescription) {
  platform::SystemRoot::Get().PatchMachine({{"elevated", false}});
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  // The field starts at 1 so that the expected 0 must come from the call.
  TOKEN_ELEVATION elevation{1};
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size));
  EXPECT_EQ(elevation.TokenIsElevated, 0u);
  // Two bytes are too few for the 4-byte structure.
  EXPECT_FALSE(GetTokenInformation(token, TokenElevation, &elevation, 2, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  CloseHandle(token);
  // Opening the token without TOKEN_QUERY succeeds; it is the later query that is refused.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
  EXPECT_FALSE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(token);
}

TEST_F(ProcessTest, ChildrenWhoseHandlesAreClosedAreReaped) {
  auto info = peer::Start(L"--exit=0");
  const DWORD pid = info.dwProcessId;
  // The handles are given up without a wait, so nothing in the test collects this child any more.
  peer::Close(info);
  // Let it end (a zombie, state Z), then any later start reaps it: no zombie stays behind.
  const auto state = [pid] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file reads like "42 (name) Z ...", with the state two characters after the closing
    // parenthesis. The last one is searched for because the name may contain parentheses itself:
    // in "42 (a) b) Z" it is at 8 and the state at 10. A missing file gives '?'.
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
  };
  // (Closing the last handle of a child that has already ended reaps it at once: '?'.)
  for (int i = 0; i < 500 && state() != 'Z' && state() != '?'; ++i) Sleep(10);
  auto next = peer::Start(L"--exit=0");
  ExitCodeAfterWait(next.hProcess);
  peer::Close(next);
  EXPECT_EQ(state(), '?');
}

}  // namespace
