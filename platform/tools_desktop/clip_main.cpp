// clip.exe: puts its standard input on the clipboard as text, as Windows' tool does: input that
// starts with the UTF-16LE byte order mark is read as UTF-16, anything else in the machine's ANSI
// code page; at most kMaxInputBytes are taken. Exit code 0 when the clipboard took the text.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "win32/clipboard.h"
#include "win32/code_pages.h"
#include "win32/global_memory.h"
#include "win32/wide.h"

namespace {

constexpr std::size_t kMaxInputBytes = 1 << 20;

std::string ReadInput() {
  std::string input;
  char buffer[4096];
  while (input.size() < kMaxInputBytes) {
    const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) break;
    input.append(buffer, static_cast<std::size_t>(count));
  }
  if (input.size() > kMaxInputBytes) input.resize(kMaxInputBytes);
  return input;
}

std::wstring Decode(const std::string& input) {
  if (input.size() >= 2 && input[0] == '\xFF' && input[1] == '\xFE')
    return platform::Utf16LeToWide(std::string_view(input).substr(2));
  return platform::AnsiToWide(input);
}

}  // namespace

int main(int argc, char**) {
  if (argc != 1) {
    std::fputs("usage: clip.exe < FILE   (puts its standard input on the clipboard as text)\n", stderr);
    return 1;
  }
  const std::wstring text = Decode(ReadInput());
  const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (!memory) return 1;
  if (void* data = GlobalLock(memory)) {
    std::memcpy(data, text.c_str(), bytes);
    GlobalUnlock(memory);
  }
  if (!OpenClipboard(nullptr)) {
    GlobalFree(memory);
    return 1;
  }
  EmptyClipboard();
  const bool taken = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
  if (!taken) GlobalFree(memory);
  CloseClipboard();
  return taken ? 0 : 1;
}
