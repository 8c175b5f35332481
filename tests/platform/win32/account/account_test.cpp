/*
 * Exercises the Win32 calls for token privileges, the user name and SIDs against a described
 * machine. The privilege tests change this process's token through AdjustTokenPrivileges and read
 * the outcome back through platform::ProcessPrivilegeAttributes, so a change made through one
 * handle has to show outside it. Tests that need another account patch the machine description
 * before making the calls under test. The SID test needs no fixture, because it works on plain
 * bytes.
 */
#include "win32/account.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

class TokenPrivileges : public fixtures::RootTest {
 protected:
  // A token of this process with `access`, closed by the test.
  static HANDLE OpenToken(DWORD access) {
    HANDLE token = nullptr;
    // EXPECT, not ASSERT: a fatal assertion cannot be used in a function that returns a value, so
    // after a failure the caller still gets the null handle.
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), access, &token));
    return token;
  }

  // TOKEN_PRIVILEGES has room for exactly one entry, so a one-privilege request fits in the plain
  // struct with no longer buffer behind it.
  static TOKEN_PRIVILEGES One(const wchar_t* name, DWORD attributes) {
    TOKEN_PRIVILEGES state{};
    state.PrivilegeCount = 1;
    EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &state.Privileges[0].Luid));
    state.Privileges[0].Attributes = attributes;
    return state;
  }
};

TEST_F(TokenPrivileges, LookupByName) {
  LUID luid{};
  // Lower case on purpose: the lookup has to ignore case and still give the LUID 20.
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, L"sedebugprivilege", &luid));
  EXPECT_EQ(luid.LowPart, 20u);
  EXPECT_EQ(luid.HighPart, 0);
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, L"SeNoSuchPrivilege", &luid));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
  // The privilege exists, so this refusal comes from naming another system.
  EXPECT_FALSE(LookupPrivilegeValueW(L"\\\\other", SE_DEBUG_NAME, &luid));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(TokenPrivileges, PreviousStateRestoresWhatChanged) {
  HANDLE token = OpenToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
  EXPECT_EQ(platform::ProcessPrivilegeAttributes(SE_DEBUG_NAME), 0u) << "held, disabled";

  TOKEN_PRIVILEGES enable = One(SE_DEBUG_NAME, SE_PRIVILEGE_ENABLED);
  TOKEN_PRIVILEGES previous{};
  DWORD length = 0;
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &enable, sizeof previous, &previous, &length));
  // AdjustTokenPrivileges also returns TRUE when it assigned only part of the request, so the last
  // error has to be checked as well.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(platform::ProcessPrivilegeAttributes(SE_DEBUG_NAME), SE_PRIVILEGE_ENABLED);
  ASSERT_EQ(previous.PrivilegeCount, 1u);
  EXPECT_EQ(previous.Privileges[0].Attributes, 0u);

  TOKEN_PRIVILEGES unchanged{};
  // Only privileges that really changed are reported, so restoring from this state would touch
  // nothing.
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &enable, sizeof unchanged, &unchanged, &length));
  EXPECT_EQ(unchanged.PrivilegeCount, 0u) << "enabling an enabled privilege changes nothing";

  // previous holds the old attributes, 0, so handing it back disables the privilege again.
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &previous, 0, nullptr, nullptr));
  EXPECT_EQ(platform::ProcessPrivilegeAttributes(SE_DEBUG_NAME), 0u);
  CloseHandle(token);
}

TEST_F(TokenPrivileges, RefusalsChangeNothing) {
  TOKEN_PRIVILEGES enable = One(SE_DEBUG_NAME, SE_PRIVILEGE_ENABLED);
  HANDLE query_only = OpenToken(TOKEN_QUERY);
  EXPECT_FALSE(AdjustTokenPrivileges(query_only, FALSE, &enable, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(query_only);

  HANDLE adjust_only = OpenToken(TOKEN_ADJUST_PRIVILEGES);
  TOKEN_PRIVILEGES previous{};
  EXPECT_FALSE(AdjustTokenPrivileges(adjust_only, FALSE, &enable, sizeof previous, &previous, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "the previous state needs TOKEN_QUERY";
  CloseHandle(adjust_only);

  HANDLE token = OpenToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
  DWORD length = 0;
  // Four bytes hold only the count. The call reports the 16 bytes it needs and must refuse before
  // changing anything, which the attribute check below confirms for the earlier refusals too.
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &enable, 4, &previous, &length));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, sizeof(TOKEN_PRIVILEGES));
  EXPECT_EQ(platform::ProcessPrivilegeAttributes(SE_DEBUG_NAME), 0u);
  EXPECT_FALSE(AdjustTokenPrivileges(reinterpret_cast<HANDLE>(0x7777), FALSE, &enable, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(token);
}

TEST_F(TokenPrivileges, StandardUserLacksDebugPrivilege) {
  platform::SystemRoot::Get().PatchMachine({{"elevated", false}});
  HANDLE token = OpenToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
  TOKEN_PRIVILEGES enable = One(SE_DEBUG_NAME, SE_PRIVILEGE_ENABLED);
  TOKEN_PRIVILEGES previous{};
  // Succeeds although the privilege is not held; ERROR_NOT_ALL_ASSIGNED and an empty previous
  // state tell the difference.
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &enable, sizeof previous, &previous, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ALL_ASSIGNED);
  EXPECT_EQ(previous.PrivilegeCount, 0u);
  // nullopt means the privilege is not in the token at all, while 0 means held but disabled.
  EXPECT_EQ(platform::ProcessPrivilegeAttributes(SE_DEBUG_NAME), std::nullopt);
  EXPECT_EQ(platform::ProcessPrivilegeAttributes(SE_SHUTDOWN_NAME), 0u);
  CloseHandle(token);
}

TEST_F(TokenPrivileges, UserName) {
  platform::SystemRoot::Get().PatchMachine({{"user", "Lin Wei"}});
  DWORD size = 0;
  EXPECT_FALSE(GetUserNameW(nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Seven characters and the terminator.
  EXPECT_EQ(size, 8u);
  std::wstring name(size, L'\0');
  ASSERT_TRUE(GetUserNameW(name.data(), &size));
  // The length is given explicitly so that the terminator written into name is compared too.
  EXPECT_EQ(name, std::wstring(L"Lin Wei\0", 8));
}

TEST(Sids, WellKnownSidsHaveTheirBinaryLayout) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                       &admins));
  // Eight bytes of revision, count and authority, then two subauthorities of four bytes each.
  ASSERT_EQ(GetLengthSid(admins), 16u);
  // The authority is stored big-endian and the subauthorities little-endian, so 544, which is
  // 0x220, becomes 20 02 00 00.
  const unsigned char expected[16] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};  // S-1-5-32-544
  EXPECT_EQ(std::memcmp(admins, expected, 16), 0);

  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = 4;
  EXPECT_FALSE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, buffer, &size));
  EXPECT_EQ(size, 16u);
  // size is both input and output, so the full capacity is set again after the failed call.
  size = sizeof buffer;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, buffer, &size));
  EXPECT_TRUE(EqualSid(admins, buffer));

  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, buffer, &size));
  EXPECT_EQ(size, 12u);
  EXPECT_FALSE(EqualSid(admins, buffer));
  BYTE copy[SECURITY_MAX_SID_SIZE];
  // Eight bytes cannot take the 12-byte SID.
  EXPECT_FALSE(CopySid(8, copy, buffer));
  ASSERT_TRUE(CopySid(sizeof copy, copy, buffer));
  EXPECT_TRUE(EqualSid(copy, buffer));
  EXPECT_EQ(FreeSid(admins), nullptr);
}

}  // namespace
