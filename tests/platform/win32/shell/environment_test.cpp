/*
 * Tests the environment calls: Windows variables answered from the system root, changes passed on
 * to the host environment, the block listing, reference expansion and the computer name. Get turns
 * a look-up into a string and Block turns the listing into a map, so tests can compare both views
 * after SetEnvironmentVariableW. Many checks concern lengths, which count the NUL when a buffer is
 * too small and leave it out on success.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <map>
#include <string>

#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

std::wstring Get(const wchar_t* name) {
  wchar_t buffer[512];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 512);
  return length ? std::wstring(buffer, length) : L"<none>";
}

class EnvironmentTest : public fixtures::RootTest {};

TEST_F(EnvironmentTest, WindowsVariablesComeFromTheRoot) {
  auto& root = platform::SystemRoot::Get();
  EXPECT_EQ(Get(L"TEMP"), root.KnownFolder("Temp"));
  EXPECT_EQ(Get(L"tmp"), root.KnownFolder("Temp"));
  EXPECT_EQ(Get(L"APPDATA"), root.KnownFolder("RoamingAppData"));
  EXPECT_EQ(Get(L"LocalAppData"), root.KnownFolder("LocalAppData"));
  EXPECT_EQ(Get(L"ProgramFiles"), L"C:\\Program Files");
  EXPECT_EQ(Get(L"SystemRoot"), L"C:\\Windows");
  EXPECT_EQ(Get(L"USERPROFILE"), root.KnownFolder("Profile"));
  EXPECT_EQ(Get(L"USERNAME"), root.UserName());

  wchar_t small[4];
  const std::wstring temp = root.KnownFolder("Temp");
  // Too small a buffer gives the size needed, with the NUL.
  EXPECT_EQ(GetEnvironmentVariableW(L"TEMP", small, 4), temp.size() + 1);
  wchar_t path[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, path);
  EXPECT_EQ(std::wstring(path, length), temp + L"\\");
  // Two more than the folder's length: one for the added backslash and one for the NUL.
  EXPECT_EQ(GetTempPathW(3, path), temp.size() + 2);
  EXPECT_EQ(GetWindowsDirectoryW(path, MAX_PATH), 10u);
  EXPECT_EQ(std::wstring(path), L"C:\\Windows");
}

TEST_F(EnvironmentTest, SettingReachesTheHostEnvironment) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"http_proxy", L"http://proxy.invalid:3128"));
  // getenv is case-sensitive on POSIX hosts, so the name must arrive there as it was written.
  EXPECT_STREQ(std::getenv("http_proxy"), "http://proxy.invalid:3128");
  EXPECT_EQ(Get(L"HTTP_PROXY"), L"http://proxy.invalid:3128");
  ASSERT_TRUE(SetEnvironmentVariableW(L"HTTP_PROXY", nullptr));  // names are case-insensitive
  EXPECT_EQ(std::getenv("http_proxy"), nullptr);
  EXPECT_EQ(GetEnvironmentVariableW(L"http_proxy", nullptr, 0), 0u);
  // A return of 0 alone could also mean an empty value; the error code settles it.
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);

  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", L"D:\\Scratch"));
  EXPECT_EQ(Get(L"TMP"), L"D:\\Scratch");
  wchar_t path[MAX_PATH];
  // Both arguments are evaluated before the string is built, so path is already filled when it is
  // copied. TMP is preferred to TEMP here.
  EXPECT_EQ(std::wstring(path, GetTempPathW(MAX_PATH, path)), L"D:\\Scratch\\");
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", nullptr));
  EXPECT_EQ(Get(L"TMP"), L"<none>");  // removed, not back to the root's value
  // With TMP gone, the temp path falls back to TEMP.
  EXPECT_EQ(std::wstring(path, GetTempPathW(MAX_PATH, path)), platform::SystemRoot::Get().KnownFolder("Temp") + L"\\");
  // An equals sign cannot be part of a name, as it separates name and value in the block.
  EXPECT_FALSE(SetEnvironmentVariableW(L"A=B", L"x"));
}

// The block's "name=value" entries, by name as written.
std::map<std::wstring, std::wstring> Block() {
  std::map<std::wstring, std::wstring> entries;
  LPWCH block = GetEnvironmentStringsW();
  // The block is a run of NUL-terminated strings closed by an empty one, so each step skips the
  // text and its NUL.
  for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
    const std::wstring text(entry);
    // The search starts at 1 because Windows has entries whose name itself begins with '=', such
    // as "=C:".
    entries[text.substr(0, text.find(L'=', 1))] = text.substr(text.find(L'=', 1) + 1);
  }
  EXPECT_TRUE(FreeEnvironmentStringsW(block));
  return entries;
}

TEST_F(EnvironmentTest, BlockListsWhatLookUpsAnswer) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"Corvane_Block_Test", L"one"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", L"D:\\Scratch"));
  // Map keys are case-sensitive, unlike the look-ups, so entries are asked for by their written
  // spelling.
  auto entries = Block();
  EXPECT_EQ(entries[L"Corvane_Block_Test"], L"one");
  EXPECT_EQ(entries[L"TEMP"], platform::SystemRoot::Get().KnownFolder("Temp")) << "the root's value, not the host's";
  EXPECT_EQ(entries[L"TMP"], L"D:\\Scratch");
  EXPECT_EQ(entries.count(L"CORVANE_WINDOWS_ENV_CHANGED"), 0u) << "the stand-in's own marker stays hidden";

  ASSERT_TRUE(SetEnvironmentVariableW(L"CORVANE_BLOCK_TEST", nullptr));
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", nullptr));
  entries = Block();
  EXPECT_EQ(entries.count(L"Corvane_Block_Test"), 0u);
  EXPECT_EQ(entries.count(L"TMP"), 0u);
}

TEST_F(EnvironmentTest, ExpandsKnownReferencesOnly) {
  const std::wstring temp = platform::SystemRoot::Get().KnownFolder("Temp");
  // An unknown reference is copied as it stands, but its closing % may open the next one: in
  // %NoSuch%SystemRoot% the text %NoSuch is kept and %SystemRoot% is then expanded.
  const struct {
    const wchar_t* in;
    std::wstring out;
  } cases[] = {
      {L"%TEMP%\\Halvex", temp + L"\\Halvex"},
      {L"%NoSuchVar%\\x", L"%NoSuchVar%\\x"},
      {L"100%", L"100%"},
      {L"%%%SystemRoot%", L"%%C:\\Windows"},
      {L"%NoSuch%SystemRoot%", L"%NoSuchC:\\Windows"},
  };
  for (const auto& c : cases) {
    wchar_t buffer[MAX_PATH];
    const DWORD needed = ExpandEnvironmentStringsW(c.in, buffer, MAX_PATH);
    EXPECT_EQ(needed, c.out.size() + 1);
    EXPECT_EQ(std::wstring(buffer), c.out);
  }
  // A null buffer of size 0 just asks for the size, NUL included.
  EXPECT_EQ(ExpandEnvironmentStringsW(L"%TEMP%", nullptr, 0), temp.size() + 1);
}

TEST_F(EnvironmentTest, ComputerNameIsTheNetBiosName) {
  platform::SystemRoot::Get().PatchMachine({{"computer_name", "corvane-test-machine-01"}});
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = 4;
  EXPECT_FALSE(GetComputerNameW(name, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  // On overflow the size becomes the room needed, 15 characters and the NUL; on success it is the
  // length without the NUL.
  EXPECT_EQ(size, 16u);
  size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  // The 23-character name is put in upper case and cut to its first 15 characters.
  EXPECT_EQ(std::wstring(name, size), L"CORVANE-TEST-MA");
  EXPECT_EQ(Get(L"COMPUTERNAME"), L"CORVANE-TEST-MA");
}

}  // namespace
