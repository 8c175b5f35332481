// What the registry file holds, read the way an outside tool would (SQLite, read-only), against
// what the W and A calls give this platform's callers.
#include <gtest/gtest.h>

#include <windows.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

constexpr const wchar_t* kKey = L"Software\\Halvex\\StorageCheck";

// Built from iterators, so zero bytes are kept and do not end the string.
std::string Bytes(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The units as they lie in memory. wchar_t holds a whole code point here, so U+1F600 is one unit
// of 4 bytes, while the file needs two UTF-16 units for it.
std::string WideBytes(const std::wstring& units) {
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(wchar_t));
}

// Type and bytes of a value as the registry file holds them.
struct FileValue {
  std::int64_t type = -1;
  std::string data;
};

// Opens its own read-only connection on each call, so it sees what has reached the file and not
// what the API may hold in memory. The key is matched by its last path component alone, so that
// name must be unique in the file. No matching row gives nullopt.
std::optional<FileValue> ReadFromFile(const std::string& key_name, const std::string& value_name) {
  SQLite::Database db(platform::SystemRoot::Get().RegistryFile().string(), SQLite::OPEN_READONLY);
  SQLite::Statement query(db,
                          "SELECT v.type, v.data FROM key_values v JOIN keys k ON v.key = k.id"
                          " WHERE k.name = ? AND v.name = ?");
  query.bind(1, key_name);
  query.bind(2, value_name);
  if (!query.executeStep()) return std::nullopt;
  // The pointer from getBlob belongs to the statement, so the bytes are copied out before it ends,
  // by length because they may contain zeros.
  const SQLite::Column data = query.getColumn(1);
  return FileValue{query.getColumn(0).getInt64(),
                   std::string(static_cast<const char*>(data.getBlob()), static_cast<std::size_t>(data.getBytes()))};
}

// Gives each test an open key with full access. Set and QueryW go through the API in wchar_t
// units, and the tests compare their results with the UTF-16LE bytes that ReadFromFile finds.
class RegistryStorageTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr), ERROR_SUCCESS);
  }
  void TearDown() override { RegCloseKey(key_); }

  // Passes exactly the bytes given and adds no terminator, so a test decides whether the value has
  // one.
  LSTATUS Set(const wchar_t* name, DWORD type, const std::string& bytes) {
    return RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  }
  // The bytes RegQueryValueExW returns, asking for the size first.
  std::string QueryW(const wchar_t* name) {
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key_, name, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    std::string data(size, '\0');
    EXPECT_EQ(RegQueryValueExW(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size), ERROR_SUCCESS);
    // The second call reports how many bytes it really wrote, and the result is cut to that.
    data.resize(size);
    return data;
  }

  HKEY key_ = nullptr;
};

TEST_F(RegistryStorageTest, StringsAreStoredAsUtf16LeAndReadBackInWcharUnits) {
  // U+1F600 is the pair D83D DE00 in UTF-16.
  const std::wstring text = L"a\u00C4\U0001F600";
  ASSERT_EQ(Set(L"Path", REG_SZ, WideBytes(text + L'\0')), ERROR_SUCCESS);

  const auto stored = ReadFromFile("StorageCheck", "Path");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, REG_SZ);
  // Two bytes per unit, low byte first: 61 00 for a, C4 00 for the umlaut, 3D D8 00 DE for the
  // surrogate pair and 00 00 for the terminator, 10 bytes in all.
  EXPECT_EQ(stored->data, Bytes({0x61, 0x00, 0xC4, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00}));
  EXPECT_EQ(stored->data.size(), 2u * (4 + 1));  // 2 x (UTF-16 length + 1)

  EXPECT_EQ(QueryW(L"Path"), WideBytes(text + L'\0'));
  // A short buffer gets ERROR_MORE_DATA and the size in the caller's units: 3 characters + NUL.
  wchar_t small[2];
  // Room for 2 units where 4 are needed. The size reported must count wchar_t units and not the 5
  // UTF-16 units in the file.
  DWORD size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key_, L"Path", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4 * sizeof(wchar_t));

  wchar_t name[16];
  DWORD name_length = 16, type = 0;
  // With no data buffer the call only asks for the size, so it succeeds even though size is 0.
  size = 0;
  ASSERT_EQ(RegEnumValueW(key_, 0, name, &name_length, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4 * sizeof(wchar_t));
  wchar_t enumerated[4];
  // One byte short of the full value, which checks that the limit is exact to the byte and not
  // rounded to whole units.
  size = sizeof enumerated - 1;
  // The call replaces name_length with the length of the name found, so the capacity is set again
  // before each call.
  name_length = 16;
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &name_length, nullptr, &type, reinterpret_cast<BYTE*>(enumerated), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof enumerated);
  name_length = 16;
  ASSERT_EQ(RegEnumValueW(key_, 0, name, &name_length, nullptr, &type, reinterpret_cast<BYTE*>(enumerated), &size),
            ERROR_SUCCESS);
  // Only 3 of the 4 units are compared, as the last is the terminator.
  EXPECT_EQ(std::wstring(enumerated, 3), text);
}

TEST_F(RegistryStorageTest, AnsiCallDecodesTheStoredUtf16) {
  // The 9 characters and the NUL take 20 bytes in the file but 10 in the ANSI page, one byte each,
  // which is the size expected below. The lookup as "pnp" also shows that names ignore case.
  ASSERT_EQ(Set(L"Pnp", REG_EXPAND_SZ, WideBytes(std::wstring(L"PCI\\\u00C4rger", 9) + L'\0')), ERROR_SUCCESS);
  char narrow[16] = {};
  DWORD size = 4, type = 0;
  EXPECT_EQ(RegQueryValueExA(key_, "pnp", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);
  size = sizeof narrow;
  ASSERT_EQ(RegQueryValueExA(key_, "pnp", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(std::string(narrow, size), std::string("PCI\\\xC4rger", 9) + '\0');  // Windows-1252, the default ANSI page
}

TEST_F(RegistryStorageTest, DataIsKeptAsGivenWhereItIsNotAWellFormedString) {
  struct Case {
    const wchar_t* name;
    DWORD type;
    std::string given;        // as passed to RegSetValueExW
    std::string in_file;      // UTF-16LE
    std::string read_back;    // as RegQueryValueExW returns it
  };
  // Has no terminator, so the NoTerminator case shows that none is added on the way in or out.
  const std::string abc = WideBytes(L"abc");
  // Text types are converted unit by unit and the rest is kept. PartialUnit gives two whole units
  // and one spare byte, 9 bytes, which become 5 in the file and 9 again when read. LoneSurrogate
  // must not be replaced by another character. Binary uses the same bytes as NoTerminator, yet
  // keeps all 12 where the string shrinks to 6.
  const Case cases[] = {
      {L"NoTerminator", REG_SZ, abc, Bytes({'a', 0, 'b', 0, 'c', 0}), abc},
      {L"Empty", REG_SZ, "", "", ""},
      {L"PartialUnit", REG_SZ, WideBytes(L"ab") + "x\0\0", Bytes({'a', 0, 'b', 0, 'x'}), WideBytes(L"ab") + "x"},
      {L"LoneSurrogate", REG_SZ, WideBytes(std::wstring{wchar_t(0xD800), L'\0'}), Bytes({0x00, 0xD8, 0, 0}),
       WideBytes(std::wstring{wchar_t(0xD800), L'\0'})},
      {L"Multi", REG_MULTI_SZ, WideBytes(std::wstring(L"a\0b\0\0", 5)), Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}),
       WideBytes(std::wstring(L"a\0b\0\0", 5))},
      {L"Binary", REG_BINARY, abc, abc, abc},
      {L"Dword", REG_DWORD, Bytes({1, 2, 3, 4}), Bytes({1, 2, 3, 4}), Bytes({1, 2, 3, 4})},
  };
  for (const auto& c : cases) {
    // Narrows character by character, which is enough because the names in the table are plain
    // ASCII.
    const std::string name(c.name, c.name + std::wcslen(c.name));
    SCOPED_TRACE(name);
    ASSERT_EQ(Set(c.name, c.type, c.given), ERROR_SUCCESS);
    const auto stored = ReadFromFile("StorageCheck", name);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data, c.in_file);
    EXPECT_EQ(QueryW(c.name), c.read_back);
  }
}

TEST_F(RegistryStorageTest, RegToolWritesAndShowsUtf16) {
  const auto reg = fixtures::BuildDir() / "platform" / "tools" / "reg.exe";
  const std::string key = "HKCU\\Software\\Halvex\\StorageCheck";
  // The tool takes its arguments as UTF-8: C3 A9 becomes the unit 00E9 and the four bytes of
  // U+1F600 become a surrogate pair. Unlike Set, the tool adds the terminator itself.
  ASSERT_EQ(registry_tests::RunChild(reg, {"add", key, "/v", "Tool", "/d", "h\xC3\xA9\xF0\x9F\x98\x80", "/f"}).exit_code, 0);
  const auto stored = ReadFromFile("StorageCheck", "Tool");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data, Bytes({'h', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
  EXPECT_EQ(QueryW(L"Tool"), WideBytes(std::wstring(L"h\u00E9\U0001F600") + L'\0'));

  // Asked for as "tool", the value is shown under its stored spelling, with the text back in
  // UTF-8.
  const auto shown = registry_tests::RunChild(reg, {"query", key, "/v", "tool"});
  EXPECT_EQ(shown.output, "\nHKEY_CURRENT_USER\\Software\\Halvex\\StorageCheck\n    Tool    REG_SZ    h\xC3\xA9\xF0\x9F\x98\x80\n\n");
}

TEST_F(RegistryStorageTest, AnEnumerationReadsTheKeysListingsOnceWhileNothingChanges) {
  // Reading a key's whole listing for every index asked makes an enumeration quadratic. Once
  // index 0 was read, an outside tool removes the rows from the file without telling anyone (the
  // change counter stays), so any later read of a listing would show.
  constexpr int kCount = 20;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(Set((L"value" + std::to_wstring(i)).c_str(), REG_SZ, WideBytes(L"x")), ERROR_SUCCESS);
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key_, (L"sub" + std::to_wstring(i)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(sub);
  }
  // The name at `index` of RegEnumValueW or RegEnumKeyExW.
  const auto name_at = [&](auto enumerate, DWORD index, std::wstring& name) {
    wchar_t buffer[64];
    DWORD length = 64;
    const LSTATUS status = enumerate(key_, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
    // On failure the name becomes empty, so no earlier result can pass for a new one.
    name.assign(buffer, status == ERROR_SUCCESS ? length : 0);
    return status;
  };
  const auto value_at = [&](DWORD index, std::wstring& name) { return name_at(RegEnumValueW, index, name); };
  const auto sub_key_at = [&](DWORD index, std::wstring& name) { return name_at(RegEnumKeyExW, index, name); };
  std::wstring name;
  // Values and subkeys are separate listings, so index 0 of each must be read before the rows are
  // deleted.
  ASSERT_EQ(value_at(0, name), ERROR_SUCCESS);
  ASSERT_EQ(sub_key_at(0, name), ERROR_SUCCESS);
  {
    // The row of StorageCheck itself stays, since both statements look it up and key_ still refers
    // to it. The block closes this connection before the enumeration goes on.
    SQLite::Database db(platform::SystemRoot::Get().RegistryFile().string(), SQLite::OPEN_READWRITE);
    db.exec("DELETE FROM key_values WHERE key = (SELECT id FROM keys WHERE name = 'StorageCheck')");
    db.exec("DELETE FROM keys WHERE parent = (SELECT id FROM keys WHERE name = 'StorageCheck')");
  }
  for (int i = 1; i < kCount; ++i) {
    ASSERT_EQ(value_at(static_cast<DWORD>(i), name), ERROR_SUCCESS) << i;
    // Creation order is expected, not alphabetical order, which would put value10 before value2.
    EXPECT_EQ(name, L"value" + std::to_wstring(i));
  }
  EXPECT_EQ(value_at(kCount, name), ERROR_NO_MORE_ITEMS);
  std::vector<std::wstring> sub_keys;
  // Stops at the first failure, so a listing read again from the emptied file would leave fewer
  // than the 19 names expected after index 0.
  for (DWORD i = 1; sub_key_at(i, name) == ERROR_SUCCESS; ++i) sub_keys.push_back(name);
  EXPECT_EQ(sub_keys.size(), kCount - 1u);

  // A change through the registry makes the next enumeration read the file again.
  ASSERT_EQ(Set(L"after", REG_SZ, WideBytes(L"x")), ERROR_SUCCESS);
  // Index 0 is now "after" because the new listing no longer has the 20 deleted values; the
  // subkeys must be gone as well, although only a value was set.
  ASSERT_EQ(value_at(0, name), ERROR_SUCCESS);
  EXPECT_EQ(name, L"after");
  EXPECT_EQ(value_at(1, name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(sub_key_at(0, name), ERROR_NO_MORE_ITEMS);
}

}  // namespace
