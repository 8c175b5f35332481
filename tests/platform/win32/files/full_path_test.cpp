/*
 * Checks how GetFullPathNameW resolves relative, rooted, drive-relative, UNC and `\\?\` paths,
 * mostly through a table of inputs and expected results. The fixture first moves the process into
 * the scratch root's drives/C/Windows folder, so relative inputs resolve against `C:\Windows`, and
 * TearDown restores the saved directory for later tests. The last calls cover the two meanings of
 * the returned length and the file-part pointer.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "fixtures/scratch_root.h"

namespace {

class FullPathTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(root_.Path() / "drives" / "C" / "Windows");
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

TEST_F(FullPathTest, FollowsTheWindowsRules) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"C:\\a\\.\\b\\..\\c.txt", L"C:\\a\\c.txt"},
      {L"C:/a/b/", L"C:\\a\\b\\"},
      {L"C:\\..\\..", L"C:\\"},
      {L"x\\y.txt", L"C:\\Windows\\x\\y.txt"},
      {L"..\\Users", L"C:\\Users"},
      {L"\\Program Files", L"C:\\Program Files"},
      {L"C:rel", L"C:\\Windows\\rel"},
      {L"D:rel", L"D:\\rel"},
      {L"\\\\server\\share\\a\\..\\b", L"\\\\server\\share\\b"},
      {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
  };
  for (const auto& c : cases) {
    wchar_t buffer[MAX_PATH];
    LPWSTR file_part = nullptr;
    const DWORD length = GetFullPathNameW(c.in, MAX_PATH, buffer, &file_part);
    EXPECT_EQ(std::wstring(buffer, length), c.out);
  }
  wchar_t small[4];
  LPWSTR file_part = nullptr;
  EXPECT_EQ(GetFullPathNameW(L"C:\\abc.txt", 4, small, &file_part), 11u);  // size needed with the NUL
  wchar_t buffer[MAX_PATH];
  // On success the length leaves out the NUL: 3 + 4 + 7 characters make 14. file_part points into
  // buffer, not to a copy.
  ASSERT_EQ(GetFullPathNameW(L"C:\\dir\\abc.txt", MAX_PATH, buffer, &file_part), 14u);
  EXPECT_EQ(std::wstring(file_part), L"abc.txt");
}

}  // namespace
