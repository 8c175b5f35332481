/*
 * Checks elevation, privilege switching and the registry location of a duration stamp against a
 * simulated machine. Tests turn elevation off by patching that machine, then read the privilege
 * attributes back from the platform layer, because the switching helper reports no result.
 * Attributes have three outcomes: enabled, 0 for present but disabled, and no value when the token
 * lacks the privilege.
 */
#include "common/process/account_helper.h"

#include <gtest/gtest.h>

#include "common/config/duration_stamp.h"
#include "common/config/multi_inst.h"
#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

class AccountHelperTest : public fixtures::RootTest {};

TEST_F(AccountHelperTest, ElevationFollowsTheProcessToken) {
  EXPECT_TRUE(IsProcessElevated());
  platform::SystemRoot::Get().PatchMachine({{"elevated", false}});
  EXPECT_FALSE(IsProcessElevated());
}

TEST_F(AccountHelperTest, SetProcessPrivilegeSwitchesAndIgnoresFailures) {
  SetProcessPrivilege(true, SE_DEBUG_NAME);
  EXPECT_EQ(platform::ProcessPrivilegeAttributes(SE_DEBUG_NAME), SE_PRIVILEGE_ENABLED);
  SetProcessPrivilege(false, SE_DEBUG_NAME);
  EXPECT_EQ(platform::ProcessPrivilegeAttributes(SE_DEBUG_NAME), 0u);
  // An unknown privilege name must neither throw nor crash, as callers get no status to check.
  SetProcessPrivilege(true, L"SeNoSuchPrivilege");  // silently nothing

  platform::SystemRoot::Get().PatchMachine({{"elevated", false}});
  // The request is dropped without a sign here too. The empty optional below differs from 0, which
  // would mean the privilege is there but switched off.
  SetProcessPrivilege(true, SE_DEBUG_NAME);
  EXPECT_EQ(platform::ProcessPrivilegeAttributes(SE_DEBUG_NAME), std::nullopt) << "a standard user cannot";
}

TEST_F(AccountHelperTest, ScopedPrivilegeRestoresThePreviousState) {
  {
    ScopedPrivilege debug(SE_DEBUG_NAME);
    EXPECT_EQ(platform::ProcessPrivilegeAttributes(SE_DEBUG_NAME), SE_PRIVILEGE_ENABLED);
  }
  EXPECT_EQ(platform::ProcessPrivilegeAttributes(SE_DEBUG_NAME), 0u) << "was disabled, is disabled again";

  SetProcessPrivilege(true, SE_DEBUG_NAME);
  {
    // The guard must remember the state it found: disabling on exit regardless would take away a
    // privilege that the caller had enabled earlier.
    ScopedPrivilege debug(SE_DEBUG_NAME);
  }
  EXPECT_EQ(platform::ProcessPrivilegeAttributes(SE_DEBUG_NAME), SE_PRIVILEGE_ENABLED) << "was enabled, stays enabled";

  // The starting attributes are read rather than assumed, so the comparison covers all their bits
  // and not just the enabled one.
  const DWORD change_notify = *platform::ProcessPrivilegeAttributes(L"SeChangeNotifyPrivilege");
  {
    ScopedPrivilege enabled_by_default(L"SeChangeNotifyPrivilege");
  }
  EXPECT_EQ(platform::ProcessPrivilegeAttributes(L"SeChangeNotifyPrivilege"), change_notify);
}

TEST_F(AccountHelperTest, DurationStampNamesTheUserDurationKey) {
  MultiInst::GetInstance().Init(L"Corvane");
  const DurationStamp stamp(L"FetchOpenglInfoCorvaneAssistant.exe");
  EXPECT_EQ(stamp.key, L"SOFTWARE\\Halvex\\Corvane\\Duration");
  EXPECT_EQ(stamp.value_name, L"FetchOpenglInfoCorvaneAssistant.exe");
  EXPECT_EQ(stamp.hive, HKEY_CURRENT_USER);
  EXPECT_EQ(stamp.value, 0u);
  EXPECT_EQ(DurationStamp(L"").key, L"");
}

}  // namespace
