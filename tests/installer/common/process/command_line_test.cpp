/*
 * Checks how arguments are quoted, escaped and joined into option strings, each piece ending in a
 * space.
 */
#include "common/process/command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLine, QuoteArgument) {
  EXPECT_EQ(QuoteArgument(""), L"\"\" ");
  EXPECT_EQ(QuoteArgument("a\"b"), L"\"a\\\"b\" ");
  EXPECT_EQ(QuoteArgument("C:\\dir\\"), L"\"C:\\\\dir\\\\\" ") << "every backslash doubled, the last too";
  // Backslash and quote come in. The backslash becomes two and the quote gains one, so three
  // precede it; escaping the quote first and doubling afterwards would give four.
  EXPECT_EQ(QuoteArgument("\\\""), L"\"\\\\\\\"\" ") << "the backslash added for a quote is not doubled";
  EXPECT_EQ(QuoteArgumentW(L"C:\\a \"b\""), L"\"C:\\\\a \\\"b\\\"\" ");
  EXPECT_EQ(QuoteArgumentW(L""), L"\"\" ");
}

TEST(CommandLine, BuildsOptionsInNameOrder) {
  EXPECT_EQ(BuildCommandLine({}), L"");
  EXPECT_EQ(BuildCommandLine({{"install-action", "1"}, {"from", ""}}), L"--from \"\" --install-action \"1\" ");
  EXPECT_EQ(BuildCommandLine({{"b", "2"}, {"a", "1"}}), L"--a \"1\" --b \"2\" ");
  // Six UTF-8 bytes become two wide characters.
  EXPECT_EQ(BuildCommandLine({{"name", "\xE4\xB8\xAD\xE6\x96\x87"}}), L"--name \"\u4E2D\u6587\" ");
  EXPECT_EQ(BuildCommandLineW({{L"dir", L"D:\\Program Files\\"}, {L"app-id", L"x"}}),
            L"--app-id \"x\" --dir \"D:\\\\Program Files\\\\\" ");
}

}  // namespace
