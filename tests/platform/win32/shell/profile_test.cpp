/*
 * Drives the private profile (INI) calls against a file on drive C of the test's root. Write puts
 * exact bytes there, the calls under test read or edit them, and Content returns the raw bytes so
 * that line ends and blank lines can be compared too.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

class ProfileTest : public fixtures::RootTest {
 protected:
  void Write(const std::string& bytes) {
    std::ofstream out(*platform::HostPath(L"C:\\GlobalMgr.db"), std::ios::binary);
    out << bytes;
  }
  std::string Content() {
    std::ifstream in(*platform::HostPath(L"C:\\GlobalMgr.db"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(ProfileTest, ReadsValuesDefaultsAndLists) {
  Write("; comment\r\n[Profile]\r\nconfig1 = abc \r\nconfig2=\"quoted \"\r\nconfig5=0x1F\r\n\r\n[Other]\r\nk=v\r\n");
  char value[33];
  // Section and key match without regard to case, and the blanks around the value are trimmed.
  EXPECT_EQ(GetPrivateProfileStringA("profile", "CONFIG1", "", value, 33, "C:\\GlobalMgr.db"), 3u);
  EXPECT_STREQ(value, "abc");
  // Quotes are removed but protect the blank inside them: 6 letters and a space give 7.
  EXPECT_EQ(GetPrivateProfileStringA("Profile", "config2", "", value, 33, "C:\\GlobalMgr.db"), 7u);
  EXPECT_STREQ(value, "quoted ");
  EXPECT_EQ(GetPrivateProfileStringA("Profile", "config3", "", value, 33, "C:\\GlobalMgr.db"), 0u);
  // Trailing blanks of the default are dropped as well, so 10 characters become 8.
  EXPECT_EQ(GetPrivateProfileStringA("Profile", "config3", "fallback  ", value, 33, "C:\\GlobalMgr.db"), 8u);
  EXPECT_STREQ(value, "fallback");
  EXPECT_EQ(GetPrivateProfileStringA("Profile", "config1", "", value, 3, "C:\\GlobalMgr.db"), 2u);  // cut
  EXPECT_STREQ(value, "ab");
  EXPECT_EQ(GetPrivateProfileIntA("Profile", "config5", 7, "C:\\GlobalMgr.db"), 31u);
  // The key exists but its text is no number, so the result is 0; the default of 7 is for a
  // missing key.
  EXPECT_EQ(GetPrivateProfileIntA("Profile", "config1", 7, "C:\\GlobalMgr.db"), 0u);
  EXPECT_EQ(GetPrivateProfileIntA("Profile", "missing", 7, "C:\\GlobalMgr.db"), 7u);

  wchar_t list[64];
  const DWORD length = GetPrivateProfileStringW(nullptr, nullptr, L"", list, 64, L"C:\\GlobalMgr.db");
  // Null section and key list the section names. The expected text has 7 + 1 + 5 + 1 = 14
  // characters, so length is 13 and leaves out the last name's terminator.
  EXPECT_EQ(std::wstring(list, length + 1), std::wstring(L"Profile\0Other\0", 14));
  wchar_t missing[8];
  EXPECT_EQ(GetPrivateProfileStringW(L"a", L"b", L"dflt", missing, 8, L"C:\\NoSuch.ini"), 4u);
}

TEST_F(ProfileTest, WritesKeepTheFileAndItsLineEnds) {
  Write("[Profile]\r\nconfig1=a\r\n\r\n[Other]\r\nk=v\r\n");
  ASSERT_TRUE(WritePrivateProfileStringW(L"Profile", L"config1", L"b", L"C:\\GlobalMgr.db"));
  // A new key goes after the section's last key, before the blank line.
  ASSERT_TRUE(WritePrivateProfileStringW(L"Profile", L"config2", L"c", L"C:\\GlobalMgr.db"));
  ASSERT_TRUE(WritePrivateProfileStringW(L"New", L"x", L"1", L"C:\\GlobalMgr.db"));
  // A null key removes the whole section; a null value, further down, removes one key.
  ASSERT_TRUE(WritePrivateProfileStringW(L"Other", nullptr, nullptr, L"C:\\GlobalMgr.db"));
  EXPECT_EQ(Content(), "[Profile]\r\nconfig1=b\r\nconfig2=c\r\n\r\n[New]\r\nx=1\r\n");
  ASSERT_TRUE(WritePrivateProfileStringW(L"Profile", L"config1", nullptr, L"C:\\GlobalMgr.db"));
  wchar_t value[8];
  EXPECT_EQ(GetPrivateProfileStringW(L"Profile", L"config1", L"gone", value, 8, L"C:\\GlobalMgr.db"), 4u);
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"k", L"v", L"fresh.ini"));  // the Windows folder
  EXPECT_TRUE(std::filesystem::exists(*platform::HostPath(L"C:\\Windows\\fresh.ini")));
}

}  // namespace
