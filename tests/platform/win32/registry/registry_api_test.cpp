/*
 * Exercises the registry calls inside one process: exact bytes and types, buffer sizes, name case,
 * enumeration, error codes and deletion. Wide builds string data as raw bytes, so results can be
 * compared byte for byte. Key closes its handle on scope exit, which also covers an ASSERT that
 * leaves a test early. Tests that need a handle to be closed or dead at a given moment use a raw
 * HKEY or an inner scope instead.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/scratch_root.h"
#include "win32/wide.h"

namespace {

// String data as the W calls take it: wchar_t units, terminator included.
std::string Wide(std::wstring_view text) {
  // The size counts bytes and includes the NUL: L"abc" becomes 4 * sizeof(wchar_t) bytes, and L""
  // still becomes one unit.
  const std::wstring terminated = std::wstring(text) + L'\0';
  return std::string(reinterpret_cast<const char*>(terminated.data()), terminated.size() * sizeof(wchar_t));
}

// Owns an HKEY for a test.
class Key final {
 public:
  Key() = default;
  ~Key() {
    // A Key whose Create or Open failed, or was never called, still holds null and closes nothing.
    if (handle_) RegCloseKey(handle_);
  }
  // A copy would close the same handle a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  LSTATUS Create(HKEY parent, const wchar_t* sub_key, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
    // The result goes straight into handle_ and replaces what was there, so use one Key for one
    // successful Create or Open.
    return RegCreateKeyExW(parent, sub_key, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &handle_, disposition);
  }
  LSTATUS Open(HKEY parent, const wchar_t* sub_key, REGSAM access = KEY_READ) {
    return RegOpenKeyExW(parent, sub_key, 0, access, &handle_);
  }
  LSTATUS Set(const wchar_t* name, DWORD type, const std::string& bytes) {
    // The registry takes the size in bytes, not characters, and stores just that many, with or
    // without a terminator.
    return RegSetValueExW(handle_, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  }
  HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

class RegistryApiTest : public fixtures::RootTest {};

TEST_F(RegistryApiTest, ValuesKeepTheirExactBytesAndType) {
  // Eight different bytes, so that a changed byte order or a cut to 32 bits would show.
  const ULONGLONG qword = 0x0102030405060708ull;
  const DWORD dword = 2001;
  // The edge cases are a string stored without its NUL, which must come back without one, a blob
  // that begins with a zero byte and so needs an explicit length, a value of no bytes at all, and
  // the empty name, which is the key's default value.
  struct Case {
    const wchar_t* name;
    DWORD type;
    std::string bytes;
  } cases[] = {
      {L"InstallPath", REG_SZ, Wide(L"D:\\Program Files\\Halvex\\Corvane")},
      {L"Empty", REG_SZ, Wide(L"")},
      {L"NoTerminator", REG_SZ, Wide(L"abc").substr(0, 3 * sizeof(wchar_t))},
      {L"Expand", REG_EXPAND_SZ, Wide(L"%TEMP%\\x")},
      {L"Multi", REG_MULTI_SZ, Wide(L"a") + Wide(L"bc") + Wide(L"")},
      {L"ChannelId", REG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4)},
      {L"OemCounter", REG_QWORD, std::string(reinterpret_cast<const char*>(&qword), 8)},
      {L"Blob", REG_BINARY, std::string("\x00\xFF\x10", 3)},
      {L"Nothing", REG_BINARY, std::string()},
      {L"", REG_SZ, Wide(L"default value")},
  };
  Key writer;
  DWORD disposition = 0;
  ASSERT_EQ(writer.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvex\\Corvane", KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  for (const auto& c : cases) ASSERT_EQ(writer.Set(c.name, c.type, c.bytes), ERROR_SUCCESS) << platform::WideToUtf8(c.name);

  Key reader;
  // Creating a key that exists opens it and keeps its values; only the disposition tells the two
  // apart.
  ASSERT_EQ(reader.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvex\\Corvane", KEY_READ, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.name));
    DWORD type = 0, size = 0;
    // With a null data pointer the call succeeds and reports just the type and the size needed.
    ASSERT_EQ(RegQueryValueExW(reader.get(), c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.bytes.size());
    // Four spare bytes make the size check mean something: for the 3-byte blob, room goes in as 7
    // and must come back as 3.
    std::string data(size + 4, '\x55');
    DWORD room = static_cast<DWORD>(data.size());
    ASSERT_EQ(RegQueryValueExW(reader.get(), c.name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &room), ERROR_SUCCESS);
    EXPECT_EQ(room, c.bytes.size());
    EXPECT_EQ(data.substr(0, room), c.bytes);
  }
}

TEST_F(RegistryApiTest, ShortBufferGivesMoreDataWithTheSizeNeeded) {
  Key key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Software\\Halvex"), ERROR_SUCCESS);
  ASSERT_EQ(key.Set(L"Name", REG_SZ, Wide(L"abc")), ERROR_SUCCESS);
  // Four bytes are too few for "abc" and its NUL. The call still has to report the size and the
  // type, so that a caller can allocate and try again.
  BYTE small[4] = {1, 2, 3, 4};
  DWORD size = sizeof small, type = 0;
  EXPECT_EQ(RegQueryValueExW(key.get(), L"Name", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4 * sizeof(wchar_t));  // length + 1 units of the caller's wchar_t
  EXPECT_EQ(type, REG_SZ);
  // A buffer of exactly the needed size is enough; this is the boundary of the check above.
  BYTE exact[4 * sizeof(wchar_t)];
  size = sizeof exact;
  EXPECT_EQ(RegQueryValueExW(key.get(), L"Name", nullptr, nullptr, exact, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(exact), sizeof exact), Wide(L"abc"));
  // A data buffer without a size is an error, since the call could not know how much it may write.
  EXPECT_EQ(RegQueryValueExW(key.get(), L"Name", nullptr, nullptr, exact, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key.get(), L"Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

  // The A call converts string data to narrow characters, so the same value now takes 4 bytes:
  // three letters and a NUL. The upper-case name finds it as well.
  char narrow[8] = {};
  size = sizeof narrow;
  EXPECT_EQ(RegQueryValueExA(key.get(), "NAME", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(narrow, "abc");
}

TEST_F(RegistryApiTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
  {
    // The inner scope closes this handle, so the key below is found again by its path alone.
    Key key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Software\\Halvex\\Ärger"), ERROR_SUCCESS);
    ASSERT_EQ(key.Set(L"ChannelId", REG_SZ, Wide(L"1")), ERROR_SUCCESS);
    ASSERT_EQ(key.Set(L"CHANNELID", REG_SZ, Wide(L"2")), ERROR_SUCCESS);  // the same value
  }
  Key key;
  // The Ä shows that case is ignored beyond ASCII too.
  ASSERT_EQ(key.Open(HKEY_CURRENT_USER, L"SOFTWARE\\HALVEX\\ärger"), ERROR_SUCCESS);
  wchar_t name[64];
  DWORD length = 64;
  ASSERT_EQ(RegEnumValueW(key.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // The first write fixed the spelling; the second replaced only the data, which is why "2" is
  // read below.
  EXPECT_EQ(std::wstring(name, length), L"ChannelId");
  // The length goes in as room and comes out as the name's length without its NUL, so it is set
  // again before each enumeration call.
  length = 64;
  // Nothing at index 1 proves that the two spellings did not make two values.
  EXPECT_EQ(RegEnumValueW(key.get(), 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  BYTE data[2 * sizeof(wchar_t)];
  DWORD size = sizeof data;
  ASSERT_EQ(RegQueryValueExW(key.get(), L"channelid", nullptr, nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), Wide(L"2"));

  Key parent;
  ASSERT_EQ(parent.Open(HKEY_CURRENT_USER, L"software\\halvex"), ERROR_SUCCESS);
  length = 64;
  ASSERT_EQ(RegEnumKeyExW(parent.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name, length), L"Ärger");
}

TEST_F(RegistryApiTest, EnumerationOrderAndBufferRules) {
  Key key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Software\\Enum"), ERROR_SUCCESS);
  // The names are created out of order, because sub-keys must come back sorted by name and not by
  // creation.
  for (const wchar_t* name : {L"beta", L"Alpha", L"gamma"}) {
    Key child;
    ASSERT_EQ(child.Create(key.get(), name), ERROR_SUCCESS);
  }
  // Each value holds its own one-letter name, so every size below is two units: the letter and its
  // NUL.
  for (const wchar_t* name : {L"z", L"a", L"m"}) ASSERT_EQ(key.Set(name, REG_SZ, Wide(name)), ERROR_SUCCESS);

  std::vector<std::wstring> keys;
  wchar_t name[16];
  for (DWORD i = 0;; ++i) {
    DWORD length = 16;
    FILETIME written{};
    const LSTATUS status = RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, &written);
    // Only this status ends the loop normally; another error fails the test instead of passing for
    // a short list.
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    // The high half of a FILETIME is nonzero for any present-day time, so zero would mean that no
    // write time was filled in.
    EXPECT_NE(written.dwHighDateTime, 0u);
    keys.emplace_back(name, length);
  }
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"Alpha", L"beta", L"gamma"}));
  DWORD tiny = 5;  // "Alpha" needs 6 with its NUL
  EXPECT_EQ(RegEnumKeyExW(key.get(), 0, name, &tiny, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  std::vector<std::wstring> values;
  for (DWORD i = 0;; ++i) {
    DWORD length = 16, type = 0, size = 0;
    if (RegEnumValueW(key.get(), i, name, &length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    EXPECT_EQ(size, 2 * sizeof(wchar_t));
    values.emplace_back(name, length);
  }
  EXPECT_EQ(values, (std::vector<std::wstring>{L"z", L"a", L"m"}));  // creation order
}

TEST_F(RegistryApiTest, ErrorsOfHandlesPathsAndRights) {
  HKEY missing = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nobody", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  // A failed open leaves the caller's handle null.
  EXPECT_EQ(missing, nullptr);
  // A sub-key path must not begin with a backslash; this has its own error, distinct from a
  // missing key.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"\\SOFTWARE", 0, KEY_READ, &missing), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x7777), L"x", 0, KEY_READ, &missing), ERROR_INVALID_HANDLE);

  HKEY key = nullptr;
  // The handle gets read access only, though the call creates keys. KEY_WOW64_64KEY selects a view
  // and grants no right, so the write below is refused.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvex", 0, nullptr, 0, KEY_READ | KEY_WOW64_64KEY, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const DWORD value = 1;
  EXPECT_EQ(RegSetValueExW(key, L"x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A raw HKEY is used because Key would close it once more in its destructor. After the first
  // close, the old value must fail in later calls.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryApiTest, DeletingKeysAndValues) {
  Key top;
  // One call creates the missing parents as well, which gives the key deleted next a sub-key.
  ASSERT_EQ(top.Create(HKEY_CURRENT_USER, L"Software\\Halvex\\Corvane\\Env\\Deep"), ERROR_SUCCESS);
  ASSERT_EQ(top.Set(L"v", REG_SZ, Wide(L"x")), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Halvex\\Corvane"), ERROR_ACCESS_DENIED);  // has sub-keys
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Halvex\\Corvane\\Missing"), ERROR_FILE_NOT_FOUND);
  // A leaf can be deleted while top still has it open; that handle then answers ERROR_KEY_DELETED
  // to reads and writes.
  EXPECT_EQ(RegDeleteKeyExW(HKEY_CURRENT_USER, L"Software\\Halvex\\Corvane\\Env\\Deep", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(top.get(), L"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(top.Set(L"v", REG_SZ, Wide(L"y")), ERROR_KEY_DELETED);

  Key env;
  // Deleting the leaf left its parent in place.
  ASSERT_EQ(env.Create(HKEY_CURRENT_USER, L"Software\\Halvex\\Corvane\\Env"), ERROR_SUCCESS);
  ASSERT_EQ(env.Set(L"HyperVState", REG_SZ, Wide(L"1")), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(env.get(), L"hypervstate"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(env.get(), L"hypervstate"), ERROR_FILE_NOT_FOUND);
  // A re-created key is a new key: the old handle stays dead.
  Key again;
  ASSERT_EQ(again.Create(HKEY_CURRENT_USER, L"Software\\Halvex\\Corvane\\Env\\Deep"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(top.get(), L"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L""), ERROR_ACCESS_DENIED);  // a hive root stays
}

}  // namespace
