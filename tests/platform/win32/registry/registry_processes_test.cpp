/*
 * Checks that registry changes cross process boundaries, first with one writer at a time and then
 * with several at once. RunChild runs the helper to its end, so its values must be visible on
 * return. The concurrent test holds ChildProcess objects itself, because the writers have to
 * overlap with each other and with this process. ValueNames then collects what was stored.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "fixtures/child_process.h"
#include "fixtures/scratch_root.h"
#include "win32/wide.h"

namespace {

using registry_tests::RunChild;

std::filesystem::path Writer() { return fixtures::BuildDir() / "testbed" / "helpers" / "registry_writer"; }

std::set<std::wstring> ValueNames(const wchar_t* sub_key) {
  std::set<std::wstring> names;
  HKEY key = nullptr;
  // A key that cannot be opened gives an empty set, which fails the count in the caller.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, sub_key, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  wchar_t name[64];
  for (DWORD i = 0;; ++i) {
    DWORD length = 64;
    if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace(name, length);
  }
  RegCloseKey(key);
  return names;
}

class RegistryProcessesTest : public fixtures::RootTest {};

TEST_F(RegistryProcessesTest, ValueWrittenByAnotherProcessIsReadHere) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Shared", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr), ERROR_SUCCESS);
  ULONGLONG value = 0;
  DWORD size = sizeof value, type = 0;
  // Read (and so known to this process) as missing before the other process writes it.
  ASSERT_EQ(RegQueryValueExW(key, L"value2", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_FILE_NOT_FOUND);
  HKEY absent = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Later", 0, KEY_READ, &absent), ERROR_FILE_NOT_FOUND);
  // The arguments are sub-key, name prefix and count: a count of 3 writes up to Value2, whose data
  // is 2.
  ASSERT_EQ(RunChild(Writer(), {"Software\\Shared", "Value", "3"}).exit_code, 0);
  ASSERT_EQ(RunChild(Writer(), {"Software\\Later", "v", "1"}).exit_code, 0);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Later", 0, KEY_READ, &absent), ERROR_SUCCESS);
  RegCloseKey(absent);
  // An open handle sees what the other process wrote after it was opened.
  size = sizeof value;
  // This handle has already answered "not found" for the name, so an answer remembered from then
  // would fail here.
  ASSERT_EQ(RegQueryValueExW(key, L"value2", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_QWORD);
  EXPECT_EQ(value, 2u);
  RegCloseKey(key);
}

TEST_F(RegistryProcessesTest, ConcurrentWriterProcessesLoseNothing) {
  constexpr int kWriters = 6;
  constexpr int kValuesEach = 120;
  std::vector<std::unique_ptr<fixtures::ChildProcess>> writers;
  for (int w = 0; w < kWriters; ++w) {
    // Each writer has its own prefix, w0_ to w5_, so none overwrites another and a missing name
    // means a lost write.
    writers.push_back(std::make_unique<fixtures::ChildProcess>(std::vector<std::string>{
        Writer().string(), "Software\\Busy", "w" + std::to_string(w) + "_", std::to_string(kValuesEach)}));
  }
  // This process writes at the same time.
  for (int i = 0; i < kValuesEach; ++i) {
    // Opening and closing the key on every pass makes key creation race with the children too, not
    // just the value writes.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Busy", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    const DWORD value = static_cast<DWORD>(i);
    const std::wstring name = L"parent_" + std::to_wstring(i);
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Every writer must have ended before the names are counted.
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(60000), 0);
  const auto names = ValueNames(L"Software\\Busy");
  // Six children and this process write 120 values each: 7 * 120 = 840 distinct names.
  EXPECT_EQ(names.size(), static_cast<std::size_t>((kWriters + 1) * kValuesEach));
  EXPECT_TRUE(names.count(L"w5_119"));
  EXPECT_TRUE(names.count(L"parent_0"));
}

}  // namespace
