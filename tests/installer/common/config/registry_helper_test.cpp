/*
 * Exercises the registry helper's reads, writes, type check and tree deletion against the Windows
 * registry calls. SetRaw plants values with chosen types and byte counts, including ones the
 * helper's own writers are not asked for here, and the helper's reads must then accept them or
 * fall back to the caller's default. KeyExists and ValueSize look at the result through the plain
 * API, so a fault in the helper cannot hide itself. Two tests clear the machine's "elevated" flag
 * first, so that changes under HKEY_LOCAL_MACHINE are refused.
 */
#include "common/config/registry_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

constexpr const wchar_t* kKey = L"SOFTWARE\\Halvex\\Corvane";

class RegistryHelperTest : public fixtures::RootTest {
 protected:
  // Writes raw bytes of any type, as another program could.
  static void SetRaw(const std::wstring& name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    // RegCreateKeyExW opens the key when it already exists, so repeated calls add to or overwrite
    // values in the same key. A failed ASSERT returns from SetRaw only; the calling test goes on.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The size goes through unchanged in bytes, which lets a test store nothing at all, half a
    // character or text without a terminator.
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Any failure to open counts as absent, denied access included.
  static bool KeyExists(HKEY hive, const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  // With a null data buffer RegQueryValueExW reports only the stored size, in bytes, and a stored
  // terminator is part of it.
  static DWORD ValueSize(const wchar_t* name) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    return size;
  }
};

TEST_F(RegistryHelperTest, NumbersAreQwordsOnly) {
  const DWORD dword = 2001;
  SetRaw(L"ChannelId", REG_DWORD, &dword, sizeof dword);
  // The fallback 2000 differs from the stored 2001, so the result shows which of the two was used.
  EXPECT_EQ(registry::ReadQword(HKEY_CURRENT_USER, kKey, L"ChannelId", 2000), 2000u);

  const std::uint64_t qword = 2001;
  SetRaw(L"ChannelId", REG_QWORD, &qword, sizeof qword);
  EXPECT_EQ(registry::ReadQword(HKEY_CURRENT_USER, kKey, L"ChannelId", 2000), 2001u);

  // On a little-endian machine the first 8 of these 12 bytes would read as 1. Getting 5 shows that
  // the value is refused as a whole and not cut to size.
  const unsigned char wide[12] = {1};
  SetRaw(L"Wide", REG_QWORD, wide, sizeof wide);
  EXPECT_EQ(registry::ReadQword(HKEY_CURRENT_USER, kKey, L"Wide", 5), 5u) << "longer than 8 bytes";
  EXPECT_EQ(registry::ReadQword(HKEY_CURRENT_USER, L"SOFTWARE\\Nowhere", L"X", 9), 9u);
}

TEST_F(RegistryHelperTest, HasQwordValueLooksInTheMachineHive) {
  // HasQwordValue takes no hive. Text then has the right hive but the wrong type, and UserOnly the
  // right type but the wrong hive; each must fail on its own.
  EXPECT_TRUE(registry::WriteQword(HKEY_LOCAL_MACHINE, kKey, L"VtState", 1));
  EXPECT_TRUE(registry::HasQwordValue(kKey, L"VtState"));
  EXPECT_TRUE(registry::WriteString(HKEY_LOCAL_MACHINE, kKey, L"Text", L"1"));
  EXPECT_FALSE(registry::HasQwordValue(kKey, L"Text"));
  EXPECT_TRUE(registry::WriteQword(HKEY_CURRENT_USER, kKey, L"UserOnly", 1));
  EXPECT_FALSE(registry::HasQwordValue(kKey, L"UserOnly"));
}

TEST_F(RegistryHelperTest, TextsNeedTheirTerminator) {
  struct Case {
    const wchar_t* name;
    std::wstring stored;  // the raw units, terminators included as given
    DWORD type;
    const wchar_t* expected;
  };
  // The explicit lengths keep embedded and final NULs, which the plain wstring constructor would
  // cut off. Inner stores 6 units, "ab", NUL, "cd", NUL, and reads as "ab" because the text ends
  // at the first NUL. Expand comes back with %TEMP% still in it.
  const Case cases[] = {
      {L"OnlyNul", std::wstring(1, L'\0'), REG_SZ, L""},
      {L"NoNul", L"abc", REG_SZ, L"default"},
      {L"Inner", std::wstring(L"ab\0cd\0", 6), REG_SZ, L"ab"},
      {L"Expand", std::wstring(L"%TEMP%\\x\0", 9), REG_EXPAND_SZ, L"%TEMP%\\x"},
      {L"Binary", std::wstring(L"ab\0", 3), REG_BINARY, L"default"},
  };
  for (const auto& c : cases) {
    SetRaw(c.name, c.type, c.stored.data(), static_cast<DWORD>(c.stored.size() * sizeof(wchar_t)));
    EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, kKey, c.name, L"default"), c.expected) << c.name;
  }
  // Unlike OnlyNul above, this value has no terminator, so it gives the default and not an empty
  // text.
  SetRaw(L"Empty", REG_SZ, "", 0);
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, kKey, L"Empty", L"default"), L"default") << "0 bytes";
  // The bytes end in zeros that could pass for a terminator, so the refusal has to come from the
  // odd size.
  SetRaw(L"Partial", REG_SZ, "ab\0\0\0\0\0", 7);
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, kKey, L"Partial", L"default"), L"default") << "a partial unit";
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, kKey, L"Missing", L"default"), L"default");
}

TEST_F(RegistryHelperTest, WritesCreateTheWholePath) {
  const wchar_t* deep = L"SOFTWARE\\Halvex\\Corvane\\A\\B";
  EXPECT_TRUE(registry::WriteQword(HKEY_CURRENT_USER, deep, L"N", 7));
  EXPECT_EQ(registry::ReadQword(HKEY_CURRENT_USER, deep, L"N", 0), 7u);

  // An empty name with an empty text only creates the key. The unnamed value stays absent, so the
  // read below gives its fallback.
  EXPECT_TRUE(registry::WriteString(HKEY_CURRENT_USER, L"SOFTWARE\\Only\\Key", L"", L""));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Only\\Key"));
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, L"SOFTWARE\\Only\\Key", L"", L"none"), L"none") << "no value written";

  // With a real name the empty text is stored, and it reads back as empty instead of as the
  // default.
  EXPECT_TRUE(registry::WriteString(HKEY_CURRENT_USER, kKey, L"Blank", L""));
  EXPECT_EQ(ValueSize(L"Blank"), sizeof(wchar_t)) << "just the terminator";
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, kKey, L"Blank", L"default"), L"");
  EXPECT_TRUE(registry::WriteString(HKEY_CURRENT_USER, kKey, L"Path", L"D:\\\u4E2D\u6587"));
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, kKey, L"Path", L""), L"D:\\\u4E2D\u6587");
}

TEST_F(RegistryHelperTest, RefusedWritesReturnFalse) {
  platform::SystemRoot::Get().PatchMachine({{"elevated", false}});
  EXPECT_FALSE(registry::WriteQword(HKEY_LOCAL_MACHINE, kKey, L"ChannelId", 1));
  EXPECT_FALSE(registry::WriteString(HKEY_LOCAL_MACHINE, kKey, L"InstallPath", L"C:\\x"));
  // A refused write must not leave an empty key behind either.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kKey));
}

TEST_F(RegistryHelperTest, DeleteTreeRemovesEveryLevel) {
  // A tree that is not there counts as deleted, so callers need no existence check first.
  EXPECT_TRUE(registry::DeleteTree(HKEY_CURRENT_USER, L"SOFTWARE\\Never\\There"));
  // Branches of different depth, a\b\c, a\d and e, make the deletion go down and come back up more
  // than once.
  for (const wchar_t* path : {L"SOFTWARE\\Tree\\a\\b\\c", L"SOFTWARE\\Tree\\a\\d", L"SOFTWARE\\Tree\\e"})
    ASSERT_TRUE(registry::WriteQword(HKEY_CURRENT_USER, path, L"v", 1));
  ASSERT_TRUE(registry::WriteQword(HKEY_CURRENT_USER, L"SOFTWARE\\Treehouse", L"v", 1));
  EXPECT_TRUE(registry::DeleteTree(HKEY_CURRENT_USER, L"SOFTWARE\\Tree"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Tree"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Treehouse")) << "a sibling with the same prefix stays";
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"SOFTWARE"));
  EXPECT_FALSE(registry::DeleteTree(HKEY_CURRENT_USER, L"")) << "never the whole hive";
}

TEST_F(RegistryHelperTest, DeleteTreeStopsAtAKeyItMayNotDelete) {
  // The key is written before the flag is cleared, because the write itself needs elevation.
  ASSERT_TRUE(registry::WriteQword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Guarded\\child", L"v", 1));
  platform::SystemRoot::Get().PatchMachine({{"elevated", false}});
  EXPECT_FALSE(registry::DeleteTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Guarded"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Guarded\\child"));
}

}  // namespace
