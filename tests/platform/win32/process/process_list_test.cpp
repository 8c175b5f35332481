// The process list: full executable names from the image path, limited to this root's programs.
#include "win32/global_memory.h"
#include "win32/process.h"
#include "win32/shell_execute.h"
#include "win32/token.h"
#include "win32/toolhelp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/scratch_root.h"
#include "peers/process_peer.h"
#include "win32/system_root.h"

namespace {

// Takes snapshots of the process list and looks for a peer program that is known to be running.
// The peer stays alive until its stop file is touched, so the snapshot has to come before the
// Touch and the wait after it. A process is listed according to the root it belongs to, so one
// test switches roots while the peer runs.
class ProcessListTest : public fixtures::RootTest {};

// dwSize must be set before the first call, or the entry is refused. The loop ends when
// Process32NextW fails, and the error is read before CloseHandle can change it.
std::vector<PROCESSENTRY32W> Snapshot() {
  std::vector<PROCESSENTRY32W> entries;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) entries.push_back(entry);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(CloseHandle(snapshot));
  return entries;
}

TEST_F(ProcessListTest, FindsAPeerByItsFullNameAndItsParent) {
  const auto stop = peer::StopFile("list");
  auto info = peer::Start(L"--until=" + stop);
  bool found = false;
  for (const auto& entry : Snapshot()) {
    if (entry.th32ProcessID != info.dwProcessId) continue;
    found = true;
    EXPECT_STREQ(entry.szExeFile, L"CorvaneProcessPeer.exe");  // 22 characters, beyond the kernel's 15
    EXPECT_EQ(entry.th32ParentProcessID, GetCurrentProcessId());
    EXPECT_GE(entry.cntThreads, 1u);
  }
  EXPECT_TRUE(found);
  peer::Touch(stop);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  peer::Close(info);
}

TEST_F(ProcessListTest, ProgramsOfAnotherRootAreNotListed) {
  const auto stop = peer::StopFile("other-root");
  auto info = peer::Start(L"--until=" + stop);
  {
    fixtures::ScratchRoot other;  // this process now uses another root
    for (const auto& entry : Snapshot()) EXPECT_NE(entry.th32ProcessID, info.dwProcessId);
    // This process is listed under the new root as well, which shows that the list is filtered and
    // not just empty.
    bool self = false;
    for (const auto& entry : Snapshot()) self = self || entry.th32ProcessID == GetCurrentProcessId();
    EXPECT_TRUE(self);
  }
  // The inner root is gone at this point, so the fixture's root has to be made current again.
  platform::SystemRoot::Use(root_.Path());
  peer::Touch(stop);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  peer::Close(info);
}

TEST_F(ProcessListTest, OnlyProcessSnapshotsAreOffered) {
  EXPECT_EQ(CreateToolhelp32Snapshot(0x8 /* modules */, 0), INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  // A size that does not match the structure must be refused before anything is written to the
  // entry.
  entry.dwSize = 3;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  EXPECT_FALSE(Process32FirstW(snapshot, &entry));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(snapshot);
}

}  // namespace
