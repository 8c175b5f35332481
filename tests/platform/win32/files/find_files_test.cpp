// Folder listings by pattern, what each entry says about itself (links are not followed), the
// search handle's life, and the read-only attribute that SetFileAttributesW turns on and off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/scratch_root.h"

namespace {

namespace fs = std::filesystem;

// names and entries run in parallel: the same index means the same file, which Entry relies on.
struct Listing {
  std::vector<std::wstring> names;
  std::vector<WIN32_FIND_DATAW> entries;
  DWORD error = ERROR_SUCCESS;  // of FindFirstFileW, or what ended FindNextFileW
};

// Runs a whole search. An empty listing carries the reason the search could not start; a filled
// one should end with ERROR_NO_MORE_FILES.
Listing List(const wchar_t* pattern) {
  Listing listing;
  WIN32_FIND_DATAW data{};
  const HANDLE search = FindFirstFileW(pattern, &data);
  if (search == INVALID_HANDLE_VALUE) {
    listing.error = GetLastError();
    return listing;
  }
  // FindFirstFileW has already delivered an entry, so it is stored before FindNextFileW is asked
  // for another.
  do {
    listing.names.emplace_back(data.cFileName);
    listing.entries.push_back(data);
  } while (FindNextFileW(search, &data));
  // Read before FindClose, which could replace the last error.
  listing.error = GetLastError();
  EXPECT_TRUE(FindClose(search));
  return listing;
}

// The result refers into listing, so the listing has to outlive it; a temporary must not be
// passed.
const WIN32_FIND_DATAW& Entry(const Listing& listing, const std::wstring& name) {
  for (std::size_t i = 0; i < listing.names.size(); ++i)
    if (listing.names[i] == name) return listing.entries[i];
  ADD_FAILURE() << "no entry named " << fs::path(name);
  // Static, so that the reference stays valid after a miss. The failure is already recorded, and
  // the caller goes on with a zeroed entry.
  static const WIN32_FIND_DATAW none{};
  return none;
}

class FindFilesTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    // C:\Work: two files (one read-only, 5 bytes), a folder with a file, and links to an outside
    // folder, to a file and to nothing.
    fs::create_directories(Work() / "Sub");
    fs::create_directories(Outside());
    std::ofstream(Work() / "Beta.TXT") << "12345";
    std::ofstream(Work() / "alpha.txt") << "";
    std::ofstream(Work() / "Sub" / "inner.bin") << "x";
    std::ofstream(Outside() / "kept.dat") << "kept";
    // Done after the content is written, since the file could not be opened for writing
    // afterwards. A file without write permission is what shows up as read-only.
    fs::permissions(Work() / "Beta.TXT", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    fs::create_directory_symlink(Outside(), Work() / "Link");
    fs::create_symlink(Outside() / "kept.dat", Work() / "filelink");
    // Creating a symbolic link does not need its target, so this one points to nothing.
    fs::create_symlink(Outside() / "gone", Work() / "dangling");
  }

  fs::path C() const { return root_.Path() / "drives" / "C"; }
  fs::path Work() const { return C() / "Work"; }
  fs::path Outside() const { return C() / "Outside"; }
};

TEST_F(FindFilesTest, ListsDotsFirstThenEntriesByNameWithoutFollowingLinks) {
  const Listing all = List(L"C:\\Work\\*");
  EXPECT_EQ(all.error, ERROR_NO_MORE_FILES);
  // The order ignores case: a comparison by character code would put "Beta.TXT" before "alpha.txt"
  // and "Link" before "dangling".
  EXPECT_EQ(all.names, (std::vector<std::wstring>{L".", L"..", L"alpha.txt", L"Beta.TXT", L"dangling", L"filelink",
                                                  L"Link", L"Sub"}));
  EXPECT_EQ(Entry(all, L".").dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);

  const auto& beta = Entry(all, L"Beta.TXT");
  // Ordinary files carry the archive attribute, and read-only is added to it.
  EXPECT_EQ(beta.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(beta.nFileSizeLow, 5u);
  EXPECT_EQ(beta.nFileSizeHigh, 0u);
  WIN32_FILE_ATTRIBUTE_DATA by_path{};
  ASSERT_TRUE(GetFileAttributesExW(L"C:\\Work\\Beta.TXT", GetFileExInfoStandard, &by_path));
  // Both ways of asking have to give the same time, to the last tick.
  EXPECT_EQ(beta.ftLastWriteTime.dwLowDateTime, by_path.ftLastWriteTime.dwLowDateTime);
  EXPECT_EQ(beta.ftLastWriteTime.dwHighDateTime, by_path.ftLastWriteTime.dwHighDateTime);

  EXPECT_EQ(Entry(all, L"Sub").dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  const auto& link = Entry(all, L"Link");
  // A link to a folder is still marked as a directory, while links to a file or to nothing carry
  // the reparse attribute alone.
  EXPECT_EQ(link.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  // This field holds the reparse tag when the reparse attribute is set.
  EXPECT_EQ(link.dwReserved0, IO_REPARSE_TAG_SYMLINK);
  EXPECT_EQ(link.nFileSizeLow, 0u);
  EXPECT_EQ(Entry(all, L"filelink").dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(Entry(all, L"filelink").nFileSizeLow, 0u);  // not the target's 4 bytes
  EXPECT_EQ(Entry(all, L"dangling").dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);

  // A drive root has no dot entries.
  const Listing root = List(L"C:\\*");
  ASSERT_FALSE(root.names.empty());
  EXPECT_NE(root.names.front(), L".");
  EXPECT_EQ(Entry(root, L"Work").dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FindFilesTest, PatternsMatchWithoutRegardToCase) {
  struct Case {
    const wchar_t* pattern;
    std::vector<std::wstring> names;
    DWORD error;
  };
  // The error tells three outcomes apart. ERROR_NO_MORE_FILES follows at least one match,
  // ERROR_FILE_NOT_FOUND means the folder exists but nothing in it matches, and
  // ERROR_PATH_NOT_FOUND means there is no such folder to search, as with alpha.txt used as one.
  // "*.*" also matches names without a dot, such as "Sub".
  const Case cases[] = {
      {L"C:\\Work\\*.txt", {L"alpha.txt", L"Beta.TXT"}, ERROR_NO_MORE_FILES},
      {L"c:\\work\\BETA.*", {L"Beta.TXT"}, ERROR_NO_MORE_FILES},
      {L"C:\\Work\\?ub", {L"Sub"}, ERROR_NO_MORE_FILES},
      {L"C:\\Work\\*.*", {L".", L"..", L"alpha.txt", L"Beta.TXT", L"dangling", L"filelink", L"Link", L"Sub"},
       ERROR_NO_MORE_FILES},
      {L"C:/Work/Sub/../sub", {L"Sub"}, ERROR_NO_MORE_FILES},  // an exact name: the entry itself
      {L"C:\\Work\\Sub\\*", {L".", L"..", L"inner.bin"}, ERROR_NO_MORE_FILES},
      {L"C:\\Work\\*.exe", {}, ERROR_FILE_NOT_FOUND},
      {L"C:\\Work\\missing.txt", {}, ERROR_FILE_NOT_FOUND},
      {L"C:\\Work\\", {}, ERROR_FILE_NOT_FOUND},
      {L"C:\\Missing\\*", {}, ERROR_PATH_NOT_FOUND},
      {L"C:\\Work\\alpha.txt\\*", {}, ERROR_PATH_NOT_FOUND},
      {L"Q:\\*", {}, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // Names the pattern in a failure, since all cases share the same two checks.
    SCOPED_TRACE(fs::path(c.pattern).string());
    const Listing listing = List(c.pattern);
    EXPECT_EQ(listing.names, c.names);
    EXPECT_EQ(listing.error, c.error);
  }

  // Without a folder, the pattern is taken against the current folder.
  const fs::path previous = fs::current_path();
  fs::current_path(Work());
  const Listing relative = List(L"*.TXT");
  // The current folder belongs to the whole process, so it is put back before the check.
  fs::current_path(previous);
  EXPECT_EQ(relative.names, (std::vector<std::wstring>{L"alpha.txt", L"Beta.TXT"}));
}

TEST_F(FindFilesTest, SearchHandleLivesUntilFindClose) {
  WIN32_FIND_DATAW data{};
  const HANDLE search = FindFirstFileW(L"C:\\Work\\alpha.txt", &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, L"alpha.txt");
  // An exact name gives one entry, so the search is already at its end.
  EXPECT_FALSE(FindNextFileW(search, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_FALSE(FindNextFileW(search, &data));  // stays at the end
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  ASSERT_TRUE(FindClose(search));
  // The closed handle has to be refused by both search calls, and not be taken for a search at its
  // end.
  EXPECT_FALSE(FindNextFileW(search, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FindClose(search));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // FindClose frees searches only: a file handle given to it stays open.
  const HANDLE file = CreateFileW(L"C:\\Work\\alpha.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FindClose(file));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Succeeds only if the refused FindClose left the file handle open.
  EXPECT_TRUE(CloseHandle(file));

  EXPECT_EQ(FindFirstFileW(nullptr, &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FindFilesTest, ReadOnlyAttributeTurnsOnAndOffWithoutFollowingLinks) {
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Work\\Beta.TXT", FILE_ATTRIBUTE_NORMAL));
  // FILE_ATTRIBUTE_NORMAL clears read-only, but the file reads back as archive, the attribute
  // ordinary files have here.
  EXPECT_EQ(GetFileAttributesW(L"C:\\Work\\Beta.TXT"), FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Work\\alpha.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesW(L"C:\\Work\\alpha.txt"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  // Read-only also has to protect the file from deletion, not merely be reported.
  EXPECT_FALSE(DeleteFileW(L"C:\\Work\\alpha.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Work\\Sub", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(L"C:\\Work\\Sub"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);

  // Through a link: the link keeps no attributes and its target is not touched.
  EXPECT_TRUE(SetFileAttributesW(L"C:\\Work\\filelink", FILE_ATTRIBUTE_READONLY));
  // The target would read back as read-only here if the call had followed the link.
  EXPECT_EQ(GetFileAttributesW(L"C:\\Outside\\kept.dat"), FILE_ATTRIBUTE_ARCHIVE);

  // A missing file in an existing folder and a missing folder give different errors, as in the
  // searches above.
  EXPECT_FALSE(SetFileAttributesW(L"C:\\Work\\missing.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(SetFileAttributesW(L"C:\\Missing\\x.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
