/*
 * Runs the Win32 file calls against a scratch root and checks both sides: the result and last
 * error that a Windows program sees, and what lies in the host folder behind the drive. File holds
 * a handle for one scope, so most steps depend on the previous one having been closed by its
 * destructor. Some tests patch the machine's drive list to gain a second or a write-protected
 * drive. Within a test the order of calls matters, since later checks use the files left by
 * earlier ones.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;

std::string HostContent(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Owns a file handle for a test.
class File final {
 public:
  // Members are initialised in the order of their declaration, so GetLastError runs right after
  // CreateFileW, before another call can change the value.
  File(const wchar_t* path, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL)
      : handle_(CreateFileW(path, access, FILE_SHARE_READ, nullptr, disposition, flags, nullptr)), error_(GetLastError()) {}
  ~File() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  // A copy would close the same handle twice.
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  HANDLE get() const { return handle_; }
  DWORD error() const { return error_; }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  // Must stay declared before error_, or the error would be read before the file is opened.
  HANDLE handle_;
  DWORD error_;
};

class FilesTest : public fixtures::RootTest {
 protected:
  // The host folder that stands for drive C.
  fs::path C() const { return root_.Path() / "drives" / "C"; }
};

TEST_F(FilesTest, FileCallsReachTheDrivesFolder) {
  ASSERT_TRUE(CreateDirectoryW(L"C:\\CorvaneData", nullptr));
  {
    // The path differs in case from the folder created above and must still reach it. The block
    // closes the handle before the host file is read.
    File file(L"c:\\corvanedata\\Install.bin", GENERIC_WRITE | GENERIC_READ, CREATE_ALWAYS);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file.error(), ERROR_SUCCESS);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), "0123456789", 10, &written, nullptr));
    EXPECT_EQ(written, 10u);
    ASSERT_TRUE(FlushFileBuffers(file.get()));
  }
  EXPECT_EQ(HostContent(C() / "CorvaneData" / "Install.bin"), "0123456789");  // existing folder's case kept

  File file(L"C:\\CorvaneData\\Install.bin", GENERIC_READ, OPEN_EXISTING);
  ASSERT_TRUE(file.ok());
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(file.get(), &size));
  EXPECT_EQ(size.QuadPart, 10);
  LARGE_INTEGER distance{}, position{};
  // 4 bytes back from the end of a 10-byte file is position 6, which leaves "6789" for a read that
  // asks for 8.
  distance.QuadPart = -4;
  ASSERT_TRUE(SetFilePointerEx(file.get(), distance, &position, FILE_END));
  EXPECT_EQ(position.QuadPart, 6);
  char buffer[8] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(file.get(), buffer, 8, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "6789");
  ASSERT_TRUE(ReadFile(file.get(), buffer, 8, &read, nullptr));  // end of file: success, nothing read
  EXPECT_EQ(read, 0u);
  OVERLAPPED at{};
  // The offset in OVERLAPPED decides where this read starts, whatever the current position: 3
  // bytes from offset 2 are "234".
  at.Offset = 2;
  ASSERT_TRUE(ReadFile(file.get(), buffer, 3, &read, &at));
  EXPECT_EQ(std::string(buffer, read), "234");
  // The file has only 10 bytes, so 20 back from any position within it falls before the start.
  distance.QuadPart = -20;
  EXPECT_FALSE(SetFilePointerEx(file.get(), distance, nullptr, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // The handle was opened for reading only.
  EXPECT_FALSE(WriteFile(file.get(), "x", 1, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FilesTest, CreationDispositionsAndTheirErrors) {
  // The rows run in order against the same drive. The first creates a.txt, which the next three
  // find in place, while c.txt is never created and so stays missing. CREATE_ALWAYS and
  // OPEN_ALWAYS succeed on an existing file but report ERROR_ALREADY_EXISTS, so success and error
  // are checked separately.
  struct Case {
    const wchar_t* path;
    DWORD disposition;
    bool ok;
    DWORD error;
  } cases[] = {
      {L"C:\\a.txt", CREATE_NEW, true, ERROR_SUCCESS},
      {L"C:\\a.txt", CREATE_NEW, false, ERROR_FILE_EXISTS},
      {L"C:\\a.txt", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {L"C:\\a.txt", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {L"C:\\b.txt", OPEN_ALWAYS, true, ERROR_SUCCESS},
      {L"C:\\c.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND},
      {L"C:\\c.txt", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND},
      {L"C:\\no\\c.txt", CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND},
      {L"Q:\\c.txt", CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND},
      {L"\\\\server\\share\\c.txt", OPEN_EXISTING, false, ERROR_BAD_NETPATH},
      {L"C:\\Windows", OPEN_EXISTING, false, ERROR_ACCESS_DENIED},  // a folder without backup semantics
  };
  for (const auto& c : cases) {
    // Closed at the end of each round. Its share mode admits only other readers, so a handle left
    // open would stand in the way of the next row's write access.
    File file(c.path, GENERIC_READ | GENERIC_WRITE, c.disposition);
    EXPECT_EQ(file.ok(), c.ok) << static_cast<int>(c.disposition);
    EXPECT_EQ(file.error(), c.error) << static_cast<int>(c.disposition);
  }
  File folder(L"C:\\Windows", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_TRUE(folder.ok());
}

TEST_F(FilesTest, AttributesAndReadOnlyFiles) {
  EXPECT_EQ(GetFileAttributesW(L"C:\\"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(L"C:\\Windows\\System32"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(L"C:\\missing.txt"), INVALID_FILE_ATTRIBUTES);
  // A missing last part gives "file not found", a missing folder on the way "path not found".
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(L"C:\\missing\\x.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  { File file(L"C:\\locked.txt", GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_READONLY); }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(L"C:\\locked.txt", GetFileExInfoStandard, &data));
  // The archive bit is set on a new file although only read-only was asked for.
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  File writer(L"C:\\locked.txt", GENERIC_WRITE, OPEN_EXISTING);
  EXPECT_EQ(writer.error(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(L"C:\\locked.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Read-only blocks writing and deleting, not reading.
  EXPECT_TRUE(File(L"C:\\locked.txt", GENERIC_READ, OPEN_EXISTING).ok());
}

TEST_F(FilesTest, FoldersDeletesAndMoves) {
  ASSERT_TRUE(CreateDirectoryW(L"C:\\Work", nullptr));
  EXPECT_FALSE(CreateDirectoryW(L"C:\\Work", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(L"C:\\Missing\\Work", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  { File file(L"C:\\Work\\a.txt", GENERIC_WRITE, CREATE_NEW); }
  { File file(L"C:\\Work\\b.txt", GENERIC_WRITE, CREATE_NEW); }
  EXPECT_FALSE(RemoveDirectoryW(L"C:\\Work"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  // DeleteFileW refuses a folder even when RemoveDirectoryW would be the right call.
  EXPECT_FALSE(DeleteFileW(L"C:\\Work"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Without the replace flag an existing target stops the move, and both files stay as they were
  // for the next call.
  EXPECT_FALSE(MoveFileExW(L"C:\\Work\\a.txt", L"C:\\Work\\b.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExW(L"C:\\Work\\a.txt", L"C:\\Work\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetFileAttributesW(L"C:\\Work\\a.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(MoveFileW(L"C:\\Work\\b.txt", L"C:\\Work\\c.txt"));
  // A delayed move is refused and must leave c.txt in place, as the moves below start from it.
  EXPECT_FALSE(MoveFileExW(L"C:\\Work\\c.txt", L"C:\\Work\\d.txt", MOVEFILE_DELAY_UNTIL_REBOOT));

  // Adds drive D, so that a move can cross from one volume to another.
  platform::SystemRoot::Get().PatchMachine({{"drives", {{{"letter", "C"}}, {{"letter", "D"}}}}});
  // MoveFileExW with no flags may not copy between volumes, whereas MoveFileW allows it. The same
  // move therefore fails here and succeeds two steps later.
  EXPECT_FALSE(MoveFileExW(L"C:\\Work\\c.txt", L"D:\\c.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_TRUE(MoveFileW(L"C:\\Work\\c.txt", L"D:\\c.txt"));
  EXPECT_TRUE(fs::exists(root_.Path() / "drives" / "D" / "c.txt"));
  EXPECT_TRUE(DeleteFileW(L"D:\\c.txt"));
  EXPECT_FALSE(DeleteFileW(L"D:\\c.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Works only because the moves and deletes above have emptied the folder.
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\Work"));
}

TEST_F(FilesTest, DeleteOnCloseAndWriteProtectedDrives) {
  {
    File temp(L"C:\\temp.bin", GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_TRUE(temp.ok());
    // The file is there while the handle is open and goes when the block's end closes it.
    EXPECT_TRUE(fs::exists(C() / "temp.bin"));
  }
  EXPECT_FALSE(fs::exists(C() / "temp.bin"));

  platform::SystemRoot::Get().PatchMachine({{"drives", {{{"letter", "C"}}, {{"letter", "R"}, {"read_only", true}}}}});
  EXPECT_EQ(GetFileAttributesW(L"R:\\"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  // The drive's protection is reported as such, not as a plain access error.
  File file(L"R:\\corvane_temp.txt", GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY);
  EXPECT_EQ(file.error(), ERROR_WRITE_PROTECT);
  EXPECT_FALSE(CreateDirectoryW(L"R:\\x", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
}

TEST_F(FilesTest, HostLinksAreReparsePoints) {
  ASSERT_TRUE(CreateDirectoryW(L"C:\\Target", nullptr));
  { File file(L"C:\\Target\\real.log", GENERIC_WRITE, CREATE_NEW); }
  // The links are made on the host side, and the Win32 calls must show them as reparse points. The
  // attributes describe the link and not its target: file.log has no archive bit.
  fs::create_directory_symlink(C() / "Target", C() / "FolderLink");
  fs::create_symlink(C() / "Target" / "real.log", C() / "file.log");
  EXPECT_EQ(GetFileAttributesW(L"C:\\FolderLink"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(GetFileAttributesW(L"C:\\file.log"), FILE_ATTRIBUTE_REPARSE_POINT);

  EXPECT_TRUE(File(L"C:\\file.log", GENERIC_WRITE, OPEN_ALWAYS).ok());  // followed by default
  // With this flag the link itself is opened rather than its target, and opening it for writing is
  // refused.
  EXPECT_EQ(File(L"C:\\file.log", GENERIC_WRITE, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT).error(), ERROR_ACCESS_DENIED);
  // CREATE_NEW finds the link's own name taken.
  EXPECT_EQ(File(L"C:\\file.log", GENERIC_WRITE, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT).error(), ERROR_FILE_EXISTS);

  EXPECT_TRUE(DeleteFileW(L"C:\\file.log"));  // the link goes, its target stays
  // The folder behind the link is not empty, yet the call succeeds, because it removes just the
  // link.
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\FolderLink"));
  EXPECT_TRUE(fs::exists(C() / "Target" / "real.log"));
}

// A file's identity (volume and index) follows the file, not its name.
TEST_F(FilesTest, HandleInformationNamesTheFileWhateverItsPath) {
  // Backup semantics are needed to open a folder at all. The handle is closed on return, so the
  // identities compared later must hold beyond the handle they came from.
  const auto identity = [](const wchar_t* path) {
    const File folder(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(folder.ok() && GetFileInformationByHandle(folder.get(), &info)) << folder.error();
    return info;
  };
  // The index is a 64-bit number in two halves and is unique only within its volume, so all three
  // fields have to agree.
  const auto same = [](const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
  };
  ASSERT_TRUE(CreateDirectoryW(L"C:\\Work", nullptr));
  ASSERT_TRUE(CreateDirectoryW(L"C:\\Other", nullptr));
  const BY_HANDLE_FILE_INFORMATION work = identity(L"C:\\Work");
  EXPECT_EQ(work.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(same(identity(L"c:\\work"), work));
  EXPECT_FALSE(same(identity(L"C:\\Other"), work));
  ASSERT_TRUE(MoveFileW(L"C:\\Work", L"C:\\Moved"));
  // The identity taken before the move still matches under the new name.
  EXPECT_TRUE(same(identity(L"C:\\Moved"), work));

  {
    File file(L"C:\\Moved\\data.bin", GENERIC_WRITE, CREATE_NEW);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), "12345", 5, &written, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(file.get(), &info));
    EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(info.nFileSizeLow, 5u);
    EXPECT_EQ(info.nNumberOfLinks, 1u);
    EXPECT_FALSE(same(info, work));
  }
  // The bad handle must be refused before anything is written through the null pointer.
  EXPECT_FALSE(GetFileInformationByHandle(INVALID_HANDLE_VALUE, nullptr));
}

}  // namespace
