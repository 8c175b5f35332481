// Names: where an object's file lives, which names meet, and the one namespace of all kinds.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;

// Looks up the object folder on each call instead of storing it, so the path follows whichever
// system root is current.
class KernelNames : public fixtures::RootTest {
 protected:
  fs::path KernelDir() const { return platform::SystemRoot::Get().KernelObjectDir(); }
};

// Pairs an object name with the file expected for it. The path is narrow text, with non-ASCII
// letters written as UTF-8 bytes.
struct NamePath {
  const wchar_t* name;
  const char* path;  // under <root>/kobj
};

// A backslash separates folders, while characters that would mislead the file system are written
// as % and two hex digits. A slash becomes %2F, and % itself becomes %25 so that a literal %
// cannot be mistaken for an escape. Components of only dots are escaped too, which keeps
// `Local\..\..\escape` below Local. Global without a backslash is an ordinary name and lands in
// Local.
TEST_F(KernelNames, ObjectFileLiesUnderItsNamespaceFolder) {
  const NamePath cases[] = {
      {L"Global\\__IPC_SHM____AC_CONN__Installer", "Global/__IPC_SHM____AC_CONN__Installer"},
      {L"Local\\__IPC_SHM____AC_CONN__Installer", "Local/__IPC_SHM____AC_CONN__Installer"},
      {L"_waiter_lock___RD_CONN__Installer", "Local/_waiter_lock___RD_CONN__Installer"},
      {L"Global\\sub\\name", "Global/sub/name"},
      {L"Global", "Local/Global"},
      {L"a/b%c", "Local/a%2Fb%25c"},
      {L"Local\\..\\..\\escape", "Local/%2E%2E/%2E%2E/escape"},
      {L"Global\\.", "Global/%2E"},
      {L"Local\\\u00e9t\u00e9", "Local/\xc3\xa9t\xc3\xa9"},
  };
  // Mappings are used because their file size can be checked as well. Each row must create a new
  // object and remove its file on close.
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(path);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name);
    ASSERT_NE(mapping, nullptr) << GetLastError();
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_regular_file(KernelDir() / path));
    EXPECT_EQ(fs::file_size(KernelDir() / path), 16u);
    CloseHandle(mapping);
    EXPECT_FALSE(fs::exists(KernelDir() / path));
  }
}

TEST_F(KernelNames, NamesNoFileCanHoldAreRefused) {
  // Both names contain an empty component: one after the prefix, one between two backslashes.
  for (const wchar_t* name : {L"Global\\", L"Local\\a\\\\b"}) {
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }
  // A name that is well formed but too long for one file name gets its own error, distinct from
  // the one for malformed names.
  const std::wstring too_long(300, L'x');
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, too_long.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

// Global and Local each yield a new mutex for the same name, while the name without a prefix opens
// the Local one.
TEST_F(KernelNames, GlobalAndLocalAreDistinctAndNoPrefixMeansLocal) {
  HANDLE global = CreateMutexW(nullptr, FALSE, L"Global\\CorvaneInstaller.exe");
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE local = CreateMutexW(nullptr, FALSE, L"Local\\CorvaneInstaller.exe");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE plain = CreateMutexW(nullptr, FALSE, L"CorvaneInstaller.exe");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  for (HANDLE handle : {global, local, plain}) CloseHandle(handle);
}

TEST_F(KernelNames, AllKindsShareOneNamespace) {
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Global\\shared");
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\mutex");
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1, L"Global\\semaphore");
  ASSERT_TRUE(mapping && mutex && semaphore);

  // Each of the three kinds is tried against both others, once by create and once by open. A name
  // held by another kind gives ERROR_INVALID_HANDLE and no handle, unlike a match of kind, where
  // create returns a handle with ERROR_ALREADY_EXISTS.
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"Global\\shared"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, L"Global\\mutex"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Global\\semaphore"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\semaphore"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenSemaphoreW(SYNCHRONIZE, FALSE, L"Global\\shared"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"Global\\mutex"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // The failed attempts did not take the objects away from their holders.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  for (HANDLE handle : {mapping, mutex, semaphore}) CloseHandle(handle);
}

TEST_F(KernelNames, ObjectsOfDifferentRootsNeverMeet) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\root-bound");
  ASSERT_NE(mutex, nullptr);
  {
    // While this second root exists, names resolve under it, so the mutex still held under the
    // first root is not found and the same name can be created anew. The handle made here is
    // closed before the root goes away.
    fixtures::ScratchRoot other;
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\root-bound"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE second = CreateMutexW(nullptr, FALSE, L"Global\\root-bound");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(second);
  }
  CloseHandle(mutex);
}

// A null name and an empty one are refused alike when opening, since there is nothing to look up.
// Creating with a null name is different: it gives an unnamed object.
TEST_F(KernelNames, OpeningWithoutANameIsAnInvalidParameter) {
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
