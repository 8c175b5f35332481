/*
 * Exercises the path helpers: joining, finding the file name, searching backwards for a character
 * and testing for existence. All but the last work on the text alone.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "fixtures/scratch_root.h"

namespace {

class ShellPathsTest : public fixtures::RootTest {};

TEST_F(ShellPathsTest, AppendFindAndExist) {
  wchar_t path[MAX_PATH] = L"C:\\Users\\u\\AppData\\Roaming";
  ASSERT_TRUE(PathAppendW(path, L"Halvex\\TelvarConfig\\"));
  EXPECT_EQ(std::wstring(path), L"C:\\Users\\u\\AppData\\Roaming\\Halvex\\TelvarConfig\\");
  wchar_t folder[MAX_PATH] = L"C:\\Corvane\\";
  // The backslash at the end of the folder and the one at the start of the name merge into one.
  ASSERT_TRUE(PathAppendW(folder, L"\\nurel.dll"));
  EXPECT_EQ(std::wstring(folder), L"C:\\Corvane\\nurel.dll");
  wchar_t full[MAX_PATH] = L"C:\\";
  // A result too long for MAX_PATH fails and leaves the buffer as it was.
  EXPECT_FALSE(PathAppendW(full, std::wstring(MAX_PATH, L'x').c_str()));
  EXPECT_EQ(std::wstring(full), L"C:\\");

  EXPECT_EQ(std::wstring(PathFindFileNameW(L"Z:\\build\\CorvaneInstaller.exe")), L"CorvaneInstaller.exe");
  EXPECT_EQ(std::wstring(PathFindFileNameW(L"C:name.txt")), L"name.txt");
  EXPECT_EQ(std::wstring(PathFindFileNameW(L"plain")), L"plain");
  const wchar_t* text = L"Z:\\a\\b.exe";
  EXPECT_EQ(StrRChrW(text, nullptr, L'\\'), text + 4);
  // The end pointer is exclusive: only "Z:\" is searched, so the match is at index 2 instead of 4.
  EXPECT_EQ(StrRChrW(text, text + 3, L'\\'), text + 2);
  EXPECT_EQ(StrRChrW(text, nullptr, L'/'), nullptr);

  // Folders count as existing, not just files.
  EXPECT_TRUE(PathFileExistsW(L"C:\\Windows"));
  EXPECT_FALSE(PathFileExistsW(L"C:\\Windows\\nurel.dll"));
}

}  // namespace
