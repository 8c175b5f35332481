// Windows command lines: splitting by the CommandLineToArgvW rules, quoting, and this process's
// own command line.
#include "command_line.h"
#include "host_process.h"
#include "launch_environment.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "win32/global_memory.h"
#include "win32/process.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace platform {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring OwnExecutableWindowsPath() {
  const auto exe = host::ImagePath(getpid());
  return exe.empty() ? std::wstring() : WindowsPath(exe);
}

std::vector<std::wstring> OwnArguments() {
  const std::string raw = host::ReadProcFile(getpid(), "cmdline");
  std::vector<std::wstring> arguments;
  for (const std::string_view argument : host::SplitNulSeparated(raw)) arguments.push_back(Utf8ToWide(argument));
  return arguments;
}

std::wstring BuildOwnCommandLine() {
  const auto arguments = OwnArguments();
  if (const char* given = std::getenv(kCommandLineVariable)) {
    // Only the line our starter wrote for exactly these arguments: a variable inherited by a
    // grandchild started some other way does not describe that grandchild.
    std::wstring line = Utf8ToWide(given);
    if (SplitCommandLine(line) == arguments) return line;
  }
  return JoinCommandLine(arguments);
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> arguments;
  std::size_t i = 0;
  const std::size_t n = line.size();

  // The program name ends at the next quote when it starts with one, else at the next blank;
  // backslashes mean nothing in it.
  std::wstring program;
  if (i < n && line[i] == L'"') {
    ++i;
    while (i < n && line[i] != L'"') program += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !IsBlank(line[i])) program += line[i++];
  }
  arguments.push_back(std::move(program));
  while (i < n && IsBlank(line[i])) ++i;

  // The other arguments: 2n backslashes before a quote are n backslashes and the quote toggles
  // quoting; 2n+1 are n backslashes and a literal quote; within a run of quotes every third one
  // is a literal quote.
  while (i < n) {
    std::wstring argument;
    int quoted = 0;
    std::size_t backslashes = 0;
    while (i < n && !(quoted == 0 && IsBlank(line[i]))) {
      const wchar_t c = line[i];
      if (c == L'\\') {
        argument += c;
        ++backslashes;
        ++i;
      } else if (c == L'"') {
        argument.resize(argument.size() - backslashes / 2);
        if (backslashes % 2 == 0) {
          ++quoted;
        } else {
          argument.back() = L'"';
        }
        backslashes = 0;
        ++i;
        while (i < n && line[i] == L'"') {
          if (++quoted == 3) {
            argument += L'"';
            quoted = 0;
          }
          ++i;
        }
        if (quoted == 2) quoted = 0;
      } else {
        argument += c;
        backslashes = 0;
        ++i;
      }
    }
    arguments.push_back(std::move(argument));
    while (i < n && IsBlank(line[i])) ++i;
  }
  return arguments;
}

std::wstring QuoteArgument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring QuoteProgram(std::wstring_view program) {
  if (!program.empty() && program.find_first_of(L" \t") == std::wstring_view::npos) return std::wstring(program);
  return L"\"" + std::wstring(program) + L"\"";
}

std::wstring JoinCommandLine(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    if (k > 0) line += L' ';
    line += k == 0 ? QuoteProgram(arguments[k]) : QuoteArgument(arguments[k]);
  }
  return line;
}

}  // namespace platform

LPWSTR GetCommandLineW() {
  static std::wstring* const line = new std::wstring(platform::BuildOwnCommandLine());  // lives to exit
  return line->data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR command_line, int* argument_count) {
  if (!argument_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::wstring> arguments;
  if (!command_line || !*command_line) {
    arguments.push_back(platform::OwnExecutableWindowsPath());
  } else {
    arguments = platform::SplitCommandLine(command_line);
  }
  // One block: the pointer array (with a null after the last), then the strings.
  std::size_t chars = 0;
  for (const auto& argument : arguments) chars += argument.size() + 1;
  const std::size_t table_bytes = (arguments.size() + 1) * sizeof(LPWSTR);
  auto* block = static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, table_bytes + chars * sizeof(wchar_t)));
  if (!block) return nullptr;
  auto** table = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<wchar_t*>(block + table_bytes);
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    table[k] = text;
    std::memcpy(text, arguments[k].c_str(), (arguments[k].size() + 1) * sizeof(wchar_t));
    text += arguments[k].size() + 1;
  }
  table[arguments.size()] = nullptr;
  *argument_count = static_cast<int>(arguments.size());
  return table;
}
