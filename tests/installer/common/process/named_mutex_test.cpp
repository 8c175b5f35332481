// Held named mutexes and the single-instance check, against real peer processes.
#include "common/process/named_mutex.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>

#include "fixtures/scratch_root.h"
#include "peers/process_peer.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace {

class NamedMutexTest : public fixtures::RootTest {};

// A true result means the name was already held, and false means this call took it.
TEST_F(NamedMutexTest, SecondAcquireFindsTheFirstAndReleaseIsByFullName) {
  EXPECT_FALSE(AcquireNamedMutex("CorvaneInstaller.exe", true));
  EXPECT_TRUE(std::filesystem::exists(root_.Path() / "kobj" / "Global" / "CorvaneInstaller.exe"));
  EXPECT_TRUE(AcquireNamedMutex("CorvaneInstaller.exe", true));
  EXPECT_FALSE(ReleaseNamedMutex("CorvaneInstaller.exe", false));  // Local\ is another name
  // The second acquire found the name but added no hold, so one release is enough and the next has
  // nothing to give back.
  EXPECT_TRUE(ReleaseNamedMutex("CorvaneInstaller.exe", true));
  EXPECT_FALSE(ReleaseNamedMutex("CorvaneInstaller.exe", true));
  // Released for real: the name is free again.
  EXPECT_FALSE(AcquireNamedMutex("CorvaneInstaller.exe", true));
  EXPECT_TRUE(ReleaseNamedMutex("CorvaneInstaller.exe", true));
}

TEST_F(NamedMutexTest, NameThatCannotBeTakenCountsAsHeld) {
  // A folder where the object's file would lie: the name can be neither opened nor created.
  std::filesystem::create_directories(root_.Path() / "kobj" / "Local" / "uncreatable" / "inside");
  // Failure is reported like a held name, so a caller that cannot claim the name does not go on as
  // if it were alone.
  EXPECT_TRUE(AcquireNamedMutex("uncreatable", false));
  EXPECT_FALSE(ReleaseNamedMutex("uncreatable", false));  // nothing was stored
}

TEST_F(NamedMutexTest, SharedObjectAttributesGrantThreeGroupsFullAccess) {
  SECURITY_ATTRIBUTES* attributes = GetSharedObjectSecurityAttributes();
  ASSERT_NE(attributes, nullptr);
  // Repeated calls hand out the same object, so a caller must not free or change it.
  EXPECT_EQ(attributes, GetSharedObjectSecurityAttributes());
  EXPECT_EQ(attributes->nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_FALSE(attributes->bInheritHandle);
  // Both flags start opposite to the expected result, so the checks below pass only if the call
  // really wrote them.
  BOOL present = FALSE;
  BOOL defaulted = TRUE;
  PACL acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &acl, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_FALSE(defaulted);
  ASSERT_EQ(acl->AceCount, 3);
  // The order counts, as the loop compares entry i with group i.
  const WELL_KNOWN_SID_TYPE expected[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinInteractiveSid};
  for (DWORD i = 0; i < 3; ++i) {
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(acl, i, &entry));
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Mask, GENERIC_ALL);
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    DWORD size = sizeof sid;
    ASSERT_TRUE(CreateWellKnownSid(expected[i], nullptr, sid, &size));
    // The SID starts at SidStart and runs on past the declared end of the structure, so its
    // address is computed from the offset.
    EXPECT_TRUE(EqualSid(sid, reinterpret_cast<BYTE*>(ace) + offsetof(ACCESS_ALLOWED_ACE, SidStart)));
  }
}

// One case of the naming rule: the inputs of the check and the name they must lead to.
struct NameRow {
  std::uint64_t channel;
  int install_action;
  bool elevated;
  const wchar_t* held_name;  // the Windows name a running installer holds for this row
};

TEST_F(NamedMutexTest, AnotherInstallerIsFoundForEachRowOfTheNameRule) {
  // Only action 1 puts the channel into the name, and only there does missing elevation drop the
  // Global prefix. The last row uses the largest 64-bit channel, which must be printed unsigned
  // and in full.
  const NameRow rows[] = {
      {42, 0, true, L"Global\\CorvaneInstaller.exe"},
      {42, 0, false, L"Global\\CorvaneInstaller.exe"},
      {7, 2, true, L"Global\\CorvaneInstaller.exe"},
      {42, 1, true, L"Global\\CorvaneInstaller.exe-42"},
      {18446744073709551615ull, 1, false, L"CorvaneInstaller.exe-18446744073709551615"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::WideToUtf8(row.held_name));
    const auto stop = peer::StopFile("installer");
    auto other = peer::Start(L"--hold=" + platform::QuoteArgument(row.held_name) + L" --report --until=" + stop);
    // Waiting for the peer's report keeps the check below from racing the peer's start.
    ASSERT_TRUE(peer::Report(other.dwProcessId).is_object());
    EXPECT_TRUE(IsAnotherInstallerRunning(row.channel, row.install_action, row.elevated));
    peer::Touch(stop);
    // Windows frees a mutex when its last handle goes, so the peer must have ended before the name
    // can be free.
    ASSERT_EQ(WaitForSingleObject(other.hProcess, 10000), WAIT_OBJECT_0);
    peer::Close(other);
    // Each row asks for the same stop name again, and a file left behind could end the next peer
    // at once.
    std::filesystem::remove(*platform::HostPath(stop));
    // With the other installer gone the name is free, and now this process holds it.
    EXPECT_FALSE(IsAnotherInstallerRunning(row.channel, row.install_action, row.elevated));
    const auto name = GetSingleInstanceName(row.channel, row.install_action, row.elevated);
    EXPECT_EQ((name.global ? L"Global\\" : L"") + platform::Utf8ToWide(name.name), row.held_name);
    // The first three rows share one name. If this process kept it, the next row's second check
    // would find it held and fail.
    EXPECT_TRUE(ReleaseNamedMutex(name.name, name.global));
  }
}

TEST_F(NamedMutexTest, DownloadOnlyRunsOfOtherChannelsDoNotCollide) {
  const auto stop = peer::StopFile("channel");
  auto other = peer::Start(L"--hold=Global\\CorvaneInstaller.exe-1 --report --until=" + stop);
  ASSERT_TRUE(peer::Report(other.dwProcessId).is_object());
  // The peer holds the global name of channel 1, so channel 2 is free. Both false results also
  // mean that this process took the names, which is why two releases follow.
  EXPECT_FALSE(IsAnotherInstallerRunning(2, 1, true));
  EXPECT_FALSE(IsAnotherInstallerRunning(1, 1, false));  // not elevated: the local name
  EXPECT_TRUE(ReleaseNamedMutex("CorvaneInstaller.exe-2", true));
  EXPECT_TRUE(ReleaseNamedMutex("CorvaneInstaller.exe-1", false));
  peer::Touch(stop);
  WaitForSingleObject(other.hProcess, 10000);
  peer::Close(other);
}

}  // namespace
