/*
 * Turns a list of options into one run of `--name "value" ` pieces, in a UTF-8 and a wide variant
 * that work alike. Values go through the quoting helper and names are inserted as they stand. Each
 * piece ends with a blank, so pieces are joined without a separator and the result ends with one
 * too.
 */
#include "common/command_line.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/text_util.h"

std::wstring QuoteArgument(std::string_view value) {
  // An empty value still needs its pair of quotes, or the option would appear to have no value.
  if (value.empty()) return L"\"\" ";
  // Backslashes first, so the backslash added before a quote is not doubled again.
  const std::string escaped = ReplaceAll(ReplaceAll(value, "\\", "\\\\"), "\"", "\\\"");
  return Utf8ToWide(fmt::format("\"{}\" ", escaped));
}

std::wstring QuoteArgumentW(std::wstring_view value) {
  if (value.empty()) return L"\"\" ";
  // With the quotes escaped first, the second pass would double their new backslashes as well.
  const std::wstring escaped = ReplaceAll(ReplaceAll(value, L"\\", L"\\\\"), L"\"", L"\\\"");
  return fmt::format(L"\"{}\" ", escaped);
}

std::wstring BuildCommandLine(const CommandLineOptions& options) {
  std::wstring command_line;
  for (const auto& [name, value] : options) {
    command_line += Utf8ToWide(fmt::format("--{} ", name));
    command_line += QuoteArgument(value);
  }
  return command_line;
}

std::wstring BuildCommandLineW(const CommandLineOptionsW& options) {
  std::wstring command_line;
  for (const auto& [name, value] : options) {
    command_line += fmt::format(L"--{} ", name);
    command_line += QuoteArgumentW(value);
  }
  return command_line;
}
