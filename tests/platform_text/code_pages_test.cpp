/*
 * Pins down how text converts between wide characters and code pages: returned sizes, error codes
 * and replacement of what cannot be converted. The UTF-8 tests pass CP_UTF8 explicitly and use no
 * scratch root. The ANSI test needs one, because CP_ACP and the platform helpers follow the code
 * page in the machine description, which it changes halfway through.
 */
#include "win32/code_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

TEST(CodePages, SizeRulesOfMultiByteToWideChar) {
  // Four bytes, 1 + 3, make two wide characters; a length of -1 adds the terminator for three.
  const char* text = "a\xE4\xB8\xAD";  // "a" and one CJK character
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 4, nullptr, 0), 2) << "count without terminator";
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), 3) << "-1 converts and counts the NUL";

  // The filler shows that the terminator is really written, and the explicit length of 3 below
  // keeps it in the comparison.
  wchar_t buffer[3] = {L'x', L'x', L'x'};
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, 3), 3);
  EXPECT_EQ(std::wstring(buffer, 3), std::wstring(L"a\u4E2D\0", 3));

  // Clearing the last error ties the code checked below to this call, which offers two places
  // where three are needed.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 0, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "an empty source is an error, as on Windows";
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, text, 4, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS) << "UTF-8 takes no flag but MB_ERR_INVALID_CHARS";
}

TEST(CodePages, InvalidInputIsReplacedUnlessAskedToFail) {
  // The literal is split because "\xFFb" would be read as one hex escape.
  const char bad[] = "a\xFF" "b";
  wchar_t buffer[8] = {};
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, bad, 3, buffer, 8), 3);
  EXPECT_EQ(std::wstring(buffer, 3), L"a\uFFFDb");
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, 3, buffer, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);

  // A low surrogate with no high one before it becomes U+FFFD, three bytes in UTF-8, so the total
  // is 1 + 3 + 1 = 5.
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xDC00), L'b'};
  char bytes[16] = {};
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, bytes, 16, nullptr, nullptr), 5);
  EXPECT_EQ(std::string(bytes, 5), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 3, bytes, 16, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);

  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, bytes, 16, nullptr, &used), 0)
      << "UTF-8 takes no default-character arguments";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CodePages, SizeRulesOfWideCharToMultiByte) {
  // Three bytes, four bytes and the terminator make 8.
  const wchar_t* text = L"\u4E2D\U0001F600";
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 8);
  // The first character would fit in four bytes, yet the call reports failure, not a partial
  // count.
  char small[4];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, small, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char bytes[8];
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, 8, nullptr, nullptr), 8);
  EXPECT_EQ(std::string(bytes, 8), std::string("\xE4\xB8\xAD\xF0\x9F\x98\x80\0", 8));
}

class AnsiCodePage : public fixtures::RootTest {};

TEST_F(AnsiCodePage, FollowsTheMachineDescription) {
  EXPECT_EQ(GetACP(), 1252u) << "a new root's default";
  char bytes[8] = {};
  BOOL used = TRUE;
  // Code page 1252 has U+00E9 as the byte E9 but lacks U+4E2D, which becomes '?' and sets the
  // flag.
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u00E9\u4E2D", 2, bytes, 8, nullptr, &used), 2);
  EXPECT_EQ(std::string(bytes, 2), "\xE9?");
  EXPECT_TRUE(used);
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u4E2D", 1, bytes, 8, "#", &used), 1);
  EXPECT_EQ(bytes[0], '#');

  platform::SystemRoot::Get().PatchMachine({{"ansi_code_page", 936}});
  EXPECT_EQ(GetACP(), 936u);
  // Both characters exist in 936 at two bytes each. The flag is still TRUE from the '#' call, so
  // FALSE below proves that a conversion without substitution resets it.
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u4E2D\u6587", 2, bytes, 8, nullptr, &used), 4);
  EXPECT_EQ(std::string(bytes, 4), "\xD6\xD0\xCE\xC4");
  EXPECT_FALSE(used);
  wchar_t wide[4] = {};
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "\xD6\xD0\xCE\xC4", 4, wide, 4), 2);
  EXPECT_EQ(std::wstring(wide, 2), L"\u4E2D\u6587");
  EXPECT_EQ(platform::AnsiToWide("\xD6\xD0\xCE\xC4"), L"\u4E2D\u6587");
  // The Thai letter is not in 936, so the helper also falls back to '?'.
  EXPECT_EQ(platform::WideToAnsi(L"\u4E2D\u0E01"), "\xD6\xD0?");
  EXPECT_EQ(platform::AnsiToWide(static_cast<const char*>(nullptr)), L"");
}

}  // namespace
