/*
 * Tests how one registry looks from different sides: HKEY_CLASSES_ROOT as a merge of machine and
 * user classes, the machine hive for a user without elevation, and key prefixes set to refuse
 * writes. WriteString and ReadString open and close the key on each call, so every check goes
 * through the rights in force at that moment. PatchMachine changes those rights in mid-test, so
 * data that a test needs is written before it.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

// String data as the W calls take it: wchar_t units, terminator included.
std::string Wide(std::wstring_view text) {
  const std::wstring terminated = std::wstring(text) + L'\0';
  return std::string(reinterpret_cast<const char*>(terminated.data()), terminated.size() * sizeof(wchar_t));
}

LSTATUS WriteString(HKEY hive, const wchar_t* sub_key, const wchar_t* name, const std::wstring& text) {
  HKEY key = nullptr;
  // A refusal may come from here or from RegSetValueExW; either way the caller gets that status,
  // and the key is closed if it was opened.
  LSTATUS status = RegCreateKeyExW(hive, sub_key, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  const std::string bytes = Wide(text);
  status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
  return status;
}

// The text of a REG_SZ value, or "<error N>".
std::wstring ReadString(HKEY hive, const wchar_t* sub_key, const wchar_t* name) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(hive, sub_key, 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return L"<error " + std::to_wstring(status) + L">";
  // Values over 512 bytes do not fit and come back as "<error 234>", which is ERROR_MORE_DATA.
  std::string bytes(512, '\0');
  DWORD size = static_cast<DWORD>(bytes.size());
  status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(bytes.data()), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return L"<error " + std::to_wstring(status) + L">";
  // The size is in bytes, so it is divided into units: L"u" with its NUL gives two.
  std::wstring text(size / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
  // Cuts at the first NUL; text stored without one is returned whole.
  return text.substr(0, text.find(L'\0'));
}

class RegistryViewsTest : public fixtures::RootTest {};

TEST_F(RegistryViewsTest, ClassesRootMergesMachineAndUserClasses) {
  // The same key goes into both hives with different default values, while Content Type exists for
  // the machine alone.
  ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.apk", L"", L"Corvane.apk"), ERROR_SUCCESS);
  ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.apk", L"Content Type", L"application/apk"), ERROR_SUCCESS);
  ASSERT_EQ(WriteString(HKEY_CURRENT_USER, L"Software\\Classes\\.apk", L"", L"User.apk"), ERROR_SUCCESS);
  ASSERT_EQ(WriteString(HKEY_CURRENT_USER, L"Software\\Classes\\UserOnly", L"", L"u"), ERROR_SUCCESS);

  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L".APK", L""), L"User.apk");               // the user's part wins
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L".apk", L"Content Type"), L"application/apk");  // the machine's fills in
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L"UserOnly", L""), L"u");

  std::vector<std::wstring> names;
  wchar_t name[64];
  for (DWORD i = 0;; ++i) {
    DWORD length = 64;
    if (RegEnumKeyExW(HKEY_CLASSES_ROOT, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  // The extension is in both hives but must be listed once.
  EXPECT_EQ(names, (std::vector<std::wstring>{L".apk", L"UserOnly"}));

  // New keys go to the machine's classes; a key that exists for the user takes the user's writes.
  ASSERT_EQ(WriteString(HKEY_CLASSES_ROOT, L"Corvane\\shell\\open\\command", L"", L"\"C:\\x.exe\" \"%1\""), ERROR_SUCCESS);
  // Reading the machine hive directly shows where the write through the merged view ended up.
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Corvane\\shell\\open\\command", L""), L"\"C:\\x.exe\" \"%1\"");
  ASSERT_EQ(WriteString(HKEY_CLASSES_ROOT, L"UserOnly", L"more", L"m"), ERROR_SUCCESS);
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, L"Software\\Classes\\UserOnly", L"more"), L"m");

  // The key exists only for the user, so the merged view has to delete it there; error 2 is
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"UserOnly"), ERROR_SUCCESS);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L"UserOnly", L""), L"<error 2>");
}

TEST_F(RegistryViewsTest, StandardUserCannotWriteTheMachineHive) {
  // Written while the machine hive still accepts writes, so that there is a value to protect.
  ASSERT_EQ(WriteString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvex\\Corvane", L"InstallPath", L"C:\\x"), ERROR_SUCCESS);
  platform::SystemRoot::Get().PatchMachine({{"elevated", false}});

  EXPECT_EQ(WriteString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvex\\Corvane", L"InstallPath", L"C:\\y"), ERROR_ACCESS_DENIED);
  // Creating a key is refused just as changing an existing one is.
  EXPECT_EQ(WriteString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\New", L"v", L"x"), ERROR_ACCESS_DENIED);
  HKEY key = nullptr;
  // Asking for write access fails at the open, before any value is touched.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvex\\Corvane", 0, KEY_WRITE, &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvex\\Corvane"), ERROR_ACCESS_DENIED);
  // A new class would go to the machine's part, so it is refused as well.
  EXPECT_EQ(WriteString(HKEY_CLASSES_ROOT, L"Corvane", L"", L"URL:Corvane"), ERROR_ACCESS_DENIED);
  // Reading needs no elevation, and the refused write left the old value in place.
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvex\\Corvane", L"InstallPath"), L"C:\\x");
  EXPECT_EQ(WriteString(HKEY_CURRENT_USER, L"Software\\Halvex\\Corvane", L"v", L"x"), ERROR_SUCCESS);
}

TEST_F(RegistryViewsTest, DeniedPrefixesFailWritesForTests) {
  ASSERT_EQ(WriteString(HKEY_CURRENT_USER, L"Software\\Halvex\\Corvane", L"v", L"before"), ERROR_SUCCESS);
  // Opened with full rights before the switch, to show that rights already granted do not get
  // round the setting.
  HKEY opened = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Halvex\\Corvane", 0, KEY_ALL_ACCESS, &opened), ERROR_SUCCESS);
  // The entries differ in case from the paths used below and one has the short hive name, so
  // matching has to ignore case and know HKCR.
  platform::SystemRoot::Get().PatchMachine(
      {{"settings", {{"registry_deny_writes", {"HKEY_CURRENT_USER\\SOFTWARE\\halvex\\corvane", "HKCR\\.apk"}}}}});

  EXPECT_EQ(WriteString(HKEY_CURRENT_USER, L"Software\\Halvex\\Corvane", L"v", L"after"), ERROR_ACCESS_DENIED);
  // The prefix covers sub-keys too, even one that does not exist yet.
  EXPECT_EQ(WriteString(HKEY_CURRENT_USER, L"Software\\Halvex\\Corvane\\Mark", L"v", L"x"), ERROR_ACCESS_DENIED);
  const std::string bytes = Wide(L"after");
  EXPECT_EQ(RegSetValueExW(opened, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())),
            ERROR_ACCESS_DENIED);  // a handle opened before the switch is refused too
  EXPECT_EQ(RegDeleteValueW(opened, L"v"), ERROR_ACCESS_DENIED);
  RegCloseKey(opened);
  // The HKCR entry applies to a write made through the merged view.
  EXPECT_EQ(WriteString(HKEY_CLASSES_ROOT, L".apk", L"", L"Corvane.apk"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, L"Software\\Halvex\\Corvane", L"v"), L"before");
  // The name begins with the denied text but is another key: a prefix matches whole path parts
  // only.
  EXPECT_EQ(WriteString(HKEY_CURRENT_USER, L"Software\\Halvex\\CorvaneStore", L"v", L"x"), ERROR_SUCCESS);  // a sibling
}

}  // namespace
