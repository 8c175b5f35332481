// rundll32.exe: of the library entry points Windows' tool can call, only the one that opens a
// URL: "rundll32.exe url.dll,FileProtocolHandler <url>" hands the URL to the shell (the journal's
// "url_opened", with the identity this program runs under). Exit code 0 when the URL was handed
// over, 1 otherwise.
#include <cstdio>
#include <string>

#include "win32/shell_execute.h"
#include "win32/wide.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "url.dll,FileProtocolHandler") {
    std::fputs("usage: rundll32.exe url.dll,FileProtocolHandler URL\n", stderr);
    return 1;
  }
  const std::wstring url = platform::Utf8ToWide(argv[2]);
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32 ? 0 : 1;
}
