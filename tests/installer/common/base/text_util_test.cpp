/*
 * Pins down the text helpers with literal inputs and outputs: conversion between UTF-8, wide and
 * code page text, hex and URL encoding, splitting, number and version parsing, comparison and
 * replacement. The cases are plain calls without shared state, except the code page ones, which
 * run in a fixture because their result depends on a machine setting.
 */
#include "common/base/text_util.h"

#include <gtest/gtest.h>

#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

TEST(TextUtil, Utf8AndWideRoundTripWithReplacementOfInvalidBytes) {
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(WideToUtf8(L""), "");
  EXPECT_EQ(Utf8ToWide("\xE4\xB8\xAD\xE6\x96\x87 a"), L"\u4E2D\u6587 a");
  EXPECT_EQ(WideToUtf8(L"\u4E2D\u6587\U0001F600"), "\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80");
  // The length is given explicitly because a view made from the bare literal would end at the NUL.
  EXPECT_EQ(Utf8ToWide(std::string_view("a\0b", 3)), std::wstring(L"a\0b", 3)) << "embedded NUL is kept";
  // The literal is split because a hex escape takes in every hex digit that follows, so the b
  // would become part of it.
  EXPECT_EQ(Utf8ToWide("a\xFF" "b"), L"a\uFFFDb");
  EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD") << "lone surrogate";
}

class AnsiTest : public fixtures::RootTest {};

TEST_F(AnsiTest, UsesTheMachineCodePage) {
  // Under 936 the two Chinese characters take two bytes each, D6 D0 and CE C4, while x stays one
  // byte.
  platform::SystemRoot::Get().PatchMachine({{"ansi_code_page", 936}});
  EXPECT_EQ(WideToAnsi(L"\u4E2D\u6587x"), "\xD6\xD0\xCE\xC4x");
  platform::SystemRoot::Get().PatchMachine({{"ansi_code_page", 1252}});
  EXPECT_EQ(WideToAnsi(L"caf\u00E9 \u20AC"), "caf\xE9 \x80");
  EXPECT_EQ(WideToAnsi(L"\u4E2D!"), "?!") << "characters the code page lacks become '?'";
}

TEST(TextUtil, HexAndUrlEncoding) {
  const unsigned char bytes[] = {0x00, 0xAB, 0xFF};
  EXPECT_EQ(ToHexUpper(bytes, sizeof bytes), "00ABFF");
  EXPECT_EQ(ToHexUpper(bytes, 0), "");
  EXPECT_EQ(UrlEncode("a b~"), "a%20b~");
  EXPECT_EQ(UrlEncode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(UrlEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(UrlEncode("%2F/?&="), "%252F%2F%3F%26%3D") << "an existing escape is encoded again";
  EXPECT_EQ(UrlEncode(""), "");
}

TEST(TextUtil, SplitString) {
  using Parts = std::vector<std::wstring>;
  // Adjacent and trailing separators yield empty parts, yet an empty text yields no parts at all.
  EXPECT_EQ(SplitString(L"1..2", L"."), (Parts{L"1", L"", L"2"}));
  EXPECT_EQ(SplitString(L"1.", L"."), (Parts{L"1", L""}));
  EXPECT_EQ(SplitString(L"", L"."), Parts{});
  EXPECT_EQ(SplitString(L"abc", L"."), Parts{L"abc"});
  EXPECT_EQ(SplitString(L"a::b", L"::"), (Parts{L"a", L"b"}));
}

TEST(TextUtil, ParseUint64) {
  EXPECT_EQ(ParseUint64(L"42"), 42u);
  EXPECT_EQ(ParseUint64(L"  7x"), 7u) << "leading blanks skipped, tail ignored";
  EXPECT_EQ(ParseUint64(L"18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(ParseUint64(L"18446744073709551616"), std::nullopt) << "out of range";
  EXPECT_EQ(ParseUint64(L""), std::nullopt);
  EXPECT_EQ(ParseUint64(L"x1"), std::nullopt);
}

TEST(TextUtil, CompareVersion) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    int expected;
  };
  for (const Case& c : {Case{L"3.0.87.0", L"3.0.87.0", 0}, Case{L"3.0.100.0", L"3.0.87.0", 1},
                        Case{L"3.0.87.0", L"3.0.100.0", -1}, Case{L"3.0.x.0", L"3.0.1.0", -1},
                        Case{L"3.0.1.0", L"3.0.x.0", 1}, Case{L"3.0.87", L"3.0.87.5", 0},
                        Case{L"3.0.87.5", L"3.0.87", 0}, Case{L"", L"3.0.91.0", 0}, Case{L"a.1", L"b.2", -1}}) {
    EXPECT_EQ(CompareVersion(c.a, c.b), c.expected) << "a=" << c.a << " b=" << c.b;
  }
}

TEST(TextUtil, EqualsNoCase) {
  EXPECT_TRUE(EqualsNoCase(L"CorvaneStore.EXE", L"corvanestore.exe"));
  EXPECT_TRUE(EqualsNoCase(L"", L""));
  EXPECT_FALSE(EqualsNoCase(L"Setup.exe", L"Setup.ex")) << "a prefix is not equal";
  EXPECT_FALSE(EqualsNoCase(L"Setup.ex", L"Setup.exe"));
  EXPECT_FALSE(EqualsNoCase(std::wstring_view(L"a\0b", 3), L"a")) << "an embedded NUL is a character";
}

TEST(TextUtil, ReplaceAllDoesNotRescanReplacements) {
  // Three matches become two letters each, six in all; scanning the inserted text again would keep
  // finding new matches.
  EXPECT_EQ(ReplaceAll(std::string_view("aaa"), "a", "aa"), "aaaaaa");
  EXPECT_EQ(ReplaceAll(std::string_view("C:\\a\\b"), "\\", "\\\\"), "C:\\\\a\\\\b");
  EXPECT_EQ(ReplaceAll(std::wstring_view(L"xyx"), L"x", L""), L"y");
  EXPECT_EQ(ReplaceAll(std::string_view("abc"), std::string_view("b\0z", 3), "B"), "aBc")
      << "the narrow form reads the search text up to its NUL";
}

}  // namespace
