// Names that Windows compares without regard to case are compared one way across the stand-in,
// with the full Unicode case mapping: files, environment variables and the registry agree.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>

#include "fixtures/scratch_root.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace {

class CaseFoldingTest : public fixtures::RootTest {};

// Each round stores a name in one case and asks for it in another, through files, environment and
// registry in turn. The pairs cover ASCII, accented Latin, Greek and Cyrillic, so folding only A
// to Z would pass just the first.
TEST_F(CaseFoldingTest, FilesEnvironmentAndRegistryFoldAlike) {
  const struct {
    const wchar_t* stored;
    const wchar_t* asked;
  } cases[] = {{L"Data", L"DATA"}, {L"\u00c9te", L"\u00e9TE"}, {L"\u03a3\u039f\u03a6\u0399\u0391", L"\u03c3\u03bf\u03c6\u03b9\u03b1"},
               {L"\u0416\u0443\u0440\u043d\u0430\u043b", L"\u0436\u0423\u0420\u041d\u0410\u041b"}};
  const std::wstring key = L"Software\\Halvex\\Folding";
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.stored));
    std::filesystem::create_directories(root_.Path() / "drives" / "C" / "Data");
    // Written straight to the host folder, so the stored case is exact and only the lookups below
    // have to fold.
    std::ofstream(root_.Path() / "drives" / "C" / "Data" / (platform::WideToUtf8(c.stored) + ".txt")) << "x";
    const std::wstring asked_file = std::wstring(L"c:\\data\\") + c.asked + L".TXT";
    EXPECT_NE(GetFileAttributesW(asked_file.c_str()), INVALID_FILE_ATTRIBUTES);
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((std::wstring(L"C:\\Data\\") + c.asked + L"*").c_str(), &found);
    EXPECT_NE(search, INVALID_HANDLE_VALUE);
    if (search != INVALID_HANDLE_VALUE) FindClose(search);

    ASSERT_TRUE(SetEnvironmentVariableW(c.stored, L"1"));
    wchar_t value[8] = {};
    // The result counts the value "1" without its terminator.
    EXPECT_EQ(GetEnvironmentVariableW(c.asked, value, 8), 1u);

    HKEY written = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (key + L"\\" + c.stored).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &written, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(written);
    HKEY read = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (key + L"\\" + c.asked).c_str(), 0, KEY_READ, &read), ERROR_SUCCESS);
    // The open is checked with EXPECT, so the test goes on after a failure, and read is then still
    // null.
    if (read) RegCloseKey(read);
  }
  EXPECT_TRUE(platform::EqualsNoCase(L"\u00c9TE", L"\u00e9te"));
  // Folding ignores case but not accents: U+00E9 and plain e stay different letters.
  EXPECT_FALSE(platform::EqualsNoCase(L"\u00e9te", L"ete"));
}

// What Windows shows in capitals takes the same Unicode mapping, whatever the process's locale.
TEST_F(CaseFoldingTest, CapitalsFollowTheSameMapping) {
  // The patch comes before both reads, which must show this lower-case name in capitals.
  platform::SystemRoot::Get().PatchMachine({{"computer_name", "b\u00fcro-\u03c3\u0436"}});
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  // On input size is the buffer's capacity with the terminator; on success it becomes the length
  // without it, 7 here, which the comparison relies on.
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_EQ(std::wstring(name, size), L"B\u00dcRO-\u03a3\u0416");
  wchar_t shown[32] = {};
  ASSERT_GT(ExpandEnvironmentStringsW(L"%COMPUTERNAME%", shown, 32), 0u);
  EXPECT_EQ(std::wstring(shown), L"B\u00dcRO-\u03a3\u0416");
  EXPECT_EQ(platform::UpperCase(L'\u00e9'), L'\u00c9');
}

}  // namespace
