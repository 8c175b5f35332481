// The command-line split against the CommandLineToArgvW rules, quoting that round-trips through
// it, and this process's own command line.
#include "win32/global_memory.h"
#include "win32/process.h"
#include "win32/shell_execute.h"
#include "win32/token.h"
#include "win32/toolhelp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "win32/wide.h"

namespace {

// Turns a command line into its arguments and compares them with fixed tables, with the output of
// QuoteArgument and with the arguments the kernel reports for this process. Split does the work
// for the tests: it copies the strings into a vector and then releases the array with a single
// LocalFree, so nothing may point into argv afterwards. It also checks that a null pointer follows
// the last argument.
std::vector<std::wstring> Split(const std::wstring& line) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  EXPECT_NE(argv, nullptr);
  std::vector<std::wstring> result(argv, argv + count);
  EXPECT_EQ(argv[count], nullptr);
  EXPECT_EQ(LocalFree(argv), nullptr);
  return result;
}

struct SplitCase {
  std::wstring line;
  std::vector<std::wstring> expected;
};

// Backslashes count only before a quote: 2n of them give n and the quote opens or closes, 2n + 1
// give n and a literal quote. So three before a quote give one backslash and a quote character,
// while four give two backslashes and start a quoted part.
TEST(CommandLineToArgvW, SplitsByTheWindowsRules) {
  const std::vector<SplitCase> cases = {
      {L"prog a b", {L"prog", L"a", L"b"}},
      {L"prog\ta\t\tb   ", {L"prog", L"a", L"b"}},
      // The program name: quotes end it whatever follows, backslashes mean nothing there.
      {LR"("C:\Program Files\x.exe" a)", {LR"(C:\Program Files\x.exe)", L"a"}},
      {LR"("C:\dir\\" a)", {LR"(C:\dir\\)", L"a"}},
      {LR"(C:\a\"b c)", {LR"(C:\a\"b)", L"c"}},
      {LR"("p q"r s)", {L"p q", L"r", L"s"}},
      {L" a b", {L"", L"a", L"b"}},
      // Arguments: quoting and backslashes before quotes.
      {LR"(p "abc" d e)", {L"p", L"abc", L"d", L"e"}},
      {LR"(p a\\\b d"e f"g h)", {L"p", LR"(a\\\b)", L"de fg", L"h"}},
      {LR"(p a\\\"b c d)", {L"p", LR"(a\"b)", L"c", L"d"}},
      {LR"(p a\\\\"b c" d e)", {L"p", LR"(a\\b c)", L"d", L"e"}},
      {LR"(p a\\)", {L"p", LR"(a\\)"}},
      {LR"(p "C:\dir\\" x)", {L"p", LR"(C:\dir\)", L"x"}},
      {LR"(p \"x\")", {L"p", L"\"x\""}},
      // Empty arguments and runs of quotes.
      {LR"(p "" x)", {L"p", L"", L"x"}},
      {LR"(p "")", {L"p", L""}},
      {LR"(p a"b"" c d)", {L"p", L"ab\"", L"c", L"d"}},
      {LR"(p "a""b")", {L"p", L"a\"b"}},
      {LR"(p --from="x y" --n=1)", {L"p", L"--from=x y", L"--n=1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.line), c.expected) << platform::WideToUtf8(c.line);
}

TEST(CommandLineToArgvW, EmptyLineGivesTheExecutablePath) {
  // An empty line does not give an empty list but one entry, the path of the running program. The
  // null line at the end is treated alike and gives a count of 1.
  const auto result = Split(L"");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_TRUE(result[0].ends_with(L"\\platform_process_tests")) << platform::WideToUtf8(result[0]);
  int count = 0;
  EXPECT_EQ(CommandLineToArgvW(L"x", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  LocalFree(CommandLineToArgvW(nullptr, &count));
  EXPECT_EQ(count, 1);
}

TEST(QuoteArgument, RoundTripsThroughTheSplit) {
  const std::vector<std::wstring> arguments = {
      L"plain", L"", L"two words", LR"(C:\dir\)", LR"(C:\dir\\)", LR"(say "hi")", LR"(\"already\")", L"tab\there",
      LR"(a\\\"b)", L"\"", L"\\"};
  // The program name is added unquoted because the first word follows rules of its own, which
  // QuoteArgument is not tested against here.
  std::wstring line = L"prog";
  for (const auto& argument : arguments) line += L" " + platform::QuoteArgument(argument);
  std::vector<std::wstring> expected = {L"prog"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(Split(line), expected) << platform::WideToUtf8(line);
}

TEST(GetCommandLineW, RebuildsOwnArgumentsWhenNotStartedByThePlatform) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::wstring> own;
  // The kernel ends every argument with a zero byte. For "a\0b\0" the starts are 0 and 2, and the
  // loop ends at 4, the size. An empty argument is kept as an empty string.
  for (std::size_t start = 0; start < raw.size();) {
    const std::size_t end = raw.find('\0', start);
    own.push_back(platform::Utf8ToWide(raw.substr(start, end - start)));
    start = end + 1;
  }
  EXPECT_EQ(Split(GetCommandLineW()), own);
}

}  // namespace
