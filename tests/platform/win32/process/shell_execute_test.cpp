// Shell execution: programs with "open" and "runas", URLs to the journal.
#include "win32/global_memory.h"
#include "win32/process.h"
#include "win32/shell_execute.h"
#include "win32/token.h"
#include "win32/toolhelp.h"

#include <gtest/gtest.h>

#include "fixtures/scratch_root.h"
#include "peers/process_peer.h"
#include "win32/journal.h"
#include "win32/system_root.h"

namespace {

class ShellExecuteTest : public fixtures::RootTest {};

TEST_F(ShellExecuteTest, OpenStartsTheProgramWithItsParameters) {
  const std::wstring file = peer::Path();
  SHELLEXECUTEINFOW info{};
  // The call checks cbSize first of all, so it has to be set; the last test shows what a wrong
  // size gives.
  info.cbSize = sizeof info;
  // SEE_MASK_NOCLOSEPROCESS makes the caller the owner of hProcess, hence the CloseHandle at the
  // end.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  // The quotes hold "two words" together: argv[1] is --report, argv[2] is two words, argv[3] is
  // the exit option.
  info.lpParameters = L"--report \"two words\" --exit=0xC0000409";
  info.nShow = SW_SHOWNORMAL;
  ASSERT_TRUE(ShellExecuteExW(&info)) << GetLastError();
  ASSERT_NE(info.hProcess, nullptr);
  // hInstApp is no real instance handle: values above 32 mean success, the others are SE_ERR
  // codes.
  EXPECT_GT(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
  const auto report = peer::Report(GetProcessId(info.hProcess));
  EXPECT_EQ(report["argv"][2], "two words");
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  // The full 32-bit code has to survive, not just the low 8 bits that a POSIX exit status carries.
  EXPECT_EQ(code, 0xC0000409u);
  CloseHandle(info.hProcess);
}

TEST_F(ShellExecuteTest, RunasElevatesOnANonElevatedMachine) {
  platform::SystemRoot::Get().PatchMachine({{"elevated", false}});
  const std::wstring file = peer::Path();
  for (const wchar_t* verb : {L"open", L"runas"}) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = verb;
    info.lpFile = file.c_str();
    info.lpParameters = L"--report";
    ASSERT_TRUE(ShellExecuteExW(&info));
    // Comparing with a std::wstring compares text, not pointers: "open" expects false and "runas"
    // expects true.
    EXPECT_EQ(peer::Report(GetProcessId(info.hProcess))["elevated"], verb == std::wstring(L"runas"));
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hProcess);
  }
}

TEST_F(ShellExecuteTest, UrlsGoToTheJournal) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.lpFile = L"https://example.invalid/agreement?x=1&y=2";
  ASSERT_TRUE(ShellExecuteExW(&info));
  // A URL starts no child, so hProcess stays null even though the mask asks for it.
  EXPECT_EQ(info.hProcess, nullptr);
  const auto entries = platform::journal::Read("url_opened");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["url"], "https://example.invalid/agreement?x=1&y=2");
}

TEST_F(ShellExecuteTest, FailuresGiveErrorsAndShellCodes) {
  EXPECT_LE(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"C:\\missing.exe", nullptr, nullptr, SW_HIDE)), 32);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"C:\\missing.exe", nullptr, nullptr, SW_HIDE)), SE_ERR_FNF);
  const std::wstring file = peer::Path();
  // The file exists this time, so the verb is what fails, with a code other than SE_ERR_FNF.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"print", file.c_str(), nullptr, nullptr, SW_HIDE)), SE_ERR_NOASSOC);
  // Without SEE_MASK_NOCLOSEPROCESS no handle comes back.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.lpFile = file.c_str();
  ASSERT_TRUE(ShellExecuteExW(&info));
  EXPECT_EQ(info.hProcess, nullptr);
  // Four bytes cover the cbSize field alone, so the structure is refused before anything starts.
  info.cbSize = 4;
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
