/*
 * Asks the shell for known folders by CSIDL and compares the answers with the names and paths that
 * the test's system root holds. The second test covers a folder that is missing on disk, with and
 * without the request to create it.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

class ShellFoldersTest : public fixtures::RootTest {};

TEST_F(ShellFoldersTest, FoldersOfTheRootsUser) {
  auto& root = platform::SystemRoot::Get();
  const struct {
    int csidl;
    const char* name;
  } cases[] = {{CSIDL_APPDATA, "RoamingAppData"},
               {CSIDL_PROGRAM_FILES, "ProgramFiles"},
               {CSIDL_COMMON_PROGRAMS, "CommonPrograms"},
               {CSIDL_DESKTOP, "Desktop"},
               {CSIDL_APPDATA | CSIDL_FLAG_CREATE, "RoamingAppData"}};
  // The last case carries the create flag in the same integer as the folder id, so the flag must
  // be masked off before the lookup.
  for (const auto& c : cases) {
    wchar_t path[MAX_PATH] = {};
    EXPECT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK) << c.name;
    EXPECT_EQ(std::wstring(path), root.KnownFolder(c.name));
  }
  char narrow[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, narrow), S_OK);
  EXPECT_STREQ(narrow, "C:\\Program Files");
  wchar_t path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, 0, path), E_INVALIDARG);
}

TEST_F(ShellFoldersTest, MissingFolderIsCreatedOnlyWhenAsked) {
  const auto desktop = platform::HostPath(platform::SystemRoot::Get().KnownFolder("Desktop"));
  std::filesystem::remove_all(*desktop);
  // Starts non-empty so that the check for an empty string proves the call cleared it.
  wchar_t path[MAX_PATH] = L"x";
  // S_FALSE still passes SUCCEEDED, so a caller has to compare with S_OK to notice the missing
  // folder.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOP, nullptr, 0, path), S_FALSE);
  EXPECT_EQ(std::wstring(path), L"");
  EXPECT_FALSE(std::filesystem::exists(*desktop));
  EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_DESKTOP, TRUE));
  EXPECT_TRUE(std::filesystem::is_directory(*desktop));
  EXPECT_EQ(std::wstring(path), platform::SystemRoot::Get().KnownFolder("Desktop"));
}

}  // namespace
