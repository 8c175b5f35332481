/*
 * Checks the Win32 module calls inside a Linux process, where the running executable and its
 * shared libraries act as modules, paths come back in Windows form and resources are read from the
 * executable itself. The load test copies a small library into drive C of the test's root and then
 * opens it by Windows path.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

class ModulesTest : public fixtures::RootTest {};

TEST_F(ModulesTest, ExecutableIsAModuleWithAWindowsPath) {
  wchar_t path[1024];
  const DWORD length = GetModuleFileNameW(nullptr, path, 1024);
  const std::wstring expected = platform::WindowsPath(std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(std::wstring(path, length), expected);
  EXPECT_EQ(expected.substr(0, 3), L"Z:\\");
  EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), path, 1024), length);

  wchar_t small[5];
  // The result is the buffer size, not the copied length: 5 slots hold 4 characters and the
  // terminator, so the call returns 5 while the text equals the first 4 characters of the path.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);  // cut, terminated, error set
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::wstring(small), expected.substr(0, 4));

  HMODULE own = nullptr;
  // GetModuleFileNameW is linked into the test program, so its address leads back to the main
  // module. With the unchanged-refcount flag no reference is taken.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&GetModuleFileNameW), &own));
  EXPECT_EQ(own, GetModuleHandleW(nullptr));
  EXPECT_EQ(GetModuleHandleW(L"platform_shell_tests"), nullptr);  // ".dll" is implied
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // By the Win32 rule a trailing dot keeps ".dll" from being added; the name must still match no
  // module.
  EXPECT_EQ(GetModuleHandleW(L"PLATFORM_SHELL_TESTS."), nullptr);
  HMODULE libc = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&std::getenv), &libc));
  EXPECT_NE(libc, GetModuleHandleW(nullptr));
  const DWORD libc_length = GetModuleFileNameW(libc, path, 1024);
  EXPECT_NE(std::wstring(path, libc_length).find(L"libc"), std::wstring::npos);
}

TEST_F(ModulesTest, ResourcesByTypeAndId) {
  for (const wchar_t* type : {L"CUSTOM", L"custom"}) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(103), type);
    ASSERT_NE(found, nullptr);
    // Resource bytes carry no terminator, so the string below needs this size.
    const DWORD size = SizeofResource(nullptr, found);
    const void* data = LockResource(LoadResource(nullptr, found));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), "custom resource bytes");
  }
  // "#103" is the text form of the integer id 103.
  EXPECT_NE(FindResourceW(GetModuleHandleW(nullptr), L"#103", L"CUSTOM"), nullptr);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(104), L"CUSTOM"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(103), L"ZIPRES"), nullptr);
  EXPECT_EQ(FindResourceW(nullptr, L"SKIN", L"CUSTOM"), nullptr);
}

TEST_F(ModulesTest, LibrariesLoadByWindowsPath) {
  const auto folder = platform::HostPath(L"C:\\Program Files\\Halvex");
  std::filesystem::create_directories(*folder);
  std::filesystem::copy_file(fixtures::BuildDir() / "tests" / "platform" / "win32" / "shell" / "sample.dll", *folder / "sample.dll");

  HMODULE library = LoadLibraryW(L"C:\\Program Files\\Halvex\\sample.dll");
  ASSERT_NE(library, nullptr);
  using Answer = int (*)();
  const auto answer = reinterpret_cast<Answer>(GetProcAddress(library, "answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(GetProcAddress(library, "question"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(library, path, MAX_PATH);
  EXPECT_EQ(std::wstring(path, length), L"C:\\Program Files\\Halvex\\sample.dll");
  // One load took one reference: the first free uses it up and the second has nothing to release.
  EXPECT_TRUE(FreeLibrary(library));
  EXPECT_FALSE(FreeLibrary(library));

  EXPECT_EQ(LoadLibraryW(L"C:\\Program Files\\Halvex\\nurel.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryW(L"iphlpapi.dll"), nullptr);  // nothing in the system folder
}

}  // namespace
