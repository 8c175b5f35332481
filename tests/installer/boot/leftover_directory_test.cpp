// Removal of the leftover "install-resources" folder, and the tree removal under it: read-only
// entries go too, links inside are removed without touching what they point to.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

#include "boot/leftover_directory.h"
#include "common/base/file_helper.h"
#include "common/config/multi_inst.h"
#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;

// Maps Windows paths to host paths, so that the tests can build and inspect trees with
// std::filesystem while the functions under test work on the same places by their Windows names.
class LeftoverDirectoryTest : public fixtures::RootTest {
 protected:
  static std::wstring TempRoot() { return MultiInst::GetTempDir(TempSubDir::kRoot); }
  static fs::path Host(const std::wstring& windows_path) { return *platform::HostPath(windows_path); }
  static fs::path Leftover() { return Host(TempRoot() + L"install-resources"); }

  static void MakeReadOnly(const fs::path& path) {
    // Takes away the write bits only. The Windows side then shows the entry as read-only, and on a
    // POSIX host a folder without them normally lets none of its entries be deleted.
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
};

TEST_F(LeftoverDirectoryTest, RemovesNestedFilesAndFoldersEvenReadOnlyOnes) {
  const fs::path leftover = Leftover();
  fs::create_directories(leftover / "a" / "b" / "c");
  std::ofstream(leftover / "7za.dll") << "library";
  std::ofstream(leftover / "a" / "b" / "c" / "deep.txt") << "deep";
  std::ofstream(leftover / "a" / "locked.txt") << "locked";
  MakeReadOnly(leftover / "a" / "locked.txt");
  // Locked last, since deep.txt could not be created below it otherwise. The removal has to make
  // folders writable again, not just files.
  MakeReadOnly(leftover / "a" / "b");
  // A file beside the folder shows that the removal does not clear the temp root itself.
  std::ofstream(Host(TempRoot()) / "corvane_install.log") << "a neighbour";

  RemoveLeftoverDirectory();

  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(Host(TempRoot()) / "corvane_install.log"));
}

TEST_F(LeftoverDirectoryTest, MissingFolderIsNoError) {
  // remove_all accepts a missing folder, so the test starts without one in either case.
  fs::remove_all(Leftover());
  RemoveLeftoverDirectory();
  EXPECT_FALSE(fs::exists(Leftover()));
  EXPECT_TRUE(fs::is_directory(Host(TempRoot())));

  // Unlike the quiet call above, the tree removal tells its caller about a missing folder: it
  // returns false and leaves the reason in GetLastError().
  EXPECT_FALSE(DeleteDirectoryTree(L"C:\\NoSuchFolder"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(LeftoverDirectoryTest, LinksInsideGoWithoutTheirTargets) {
  const fs::path leftover = Leftover();
  // Placed under drives/C so that the Windows call at the end can reach it as C:\Precious.
  const fs::path outside = root_.Path() / "drives" / "C" / "Precious";
  fs::create_directories(leftover / "nested");
  fs::create_directories(outside / "inner");
  std::ofstream(outside / "inner" / "keep.txt") << "keep";
  std::ofstream(outside / "keep.dll") << "keep";
  // Changing permissions through a link changes its target, so the attribute check at the end
  // would show a removal that cleared the read-only mark by way of file-link.
  MakeReadOnly(outside / "keep.dll");
  fs::create_directory_symlink(outside, leftover / "nested" / "folder-link");
  fs::create_symlink(outside / "keep.dll", leftover / "file-link");
  // An existence check that follows links takes this entry for missing; left behind, it would keep
  // its folder from being removed.
  fs::create_symlink(outside / "nothing", leftover / "dangling");

  RemoveLeftoverDirectory();

  EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
  EXPECT_TRUE(fs::exists(outside / "inner" / "keep.txt"));
  EXPECT_TRUE(fs::exists(outside / "keep.dll"));
  EXPECT_EQ(GetFileAttributesW(L"C:\\Precious\\keep.dll"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
}

TEST_F(LeftoverDirectoryTest, TreeThatIsItselfALinkLosesOnlyTheLink) {
  const fs::path outside = root_.Path() / "drives" / "C" / "Precious";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  fs::create_directory_symlink(outside, root_.Path() / "drives" / "C" / "Link");
  std::ofstream(root_.Path() / "drives" / "C" / "plain.txt") << "file";

  // A trailing separator often makes a path resolve through a link to its target; here the link
  // itself must still be what goes.
  EXPECT_TRUE(DeleteDirectoryTree(L"C:\\Link\\"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_.Path() / "drives" / "C" / "Link")));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // A plain file is refused and stays, as the function removes only folders and links to them.
  EXPECT_FALSE(DeleteDirectoryTree(L"C:\\plain.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_TRUE(fs::exists(root_.Path() / "drives" / "C" / "plain.txt"));
}

}  // namespace
