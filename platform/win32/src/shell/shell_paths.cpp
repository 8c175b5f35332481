/*
 * Path and string helpers that work on the caller's own buffers: results are pointers into the
 * input or are written back over it, so nothing has to be freed.
 */
#include "win32/shell_paths.h"

#include <cwchar>
#include <string>

#include "win32/files.h"

BOOL PathFileExistsW(LPCWSTR path) {
  if (!path) return FALSE;
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

BOOL PathAppendW(LPWSTR path, LPCWSTR more) {
  if (!path || !more) return FALSE;
  std::wstring joined(path);
  std::wstring addition(more);
  // A single leading backslash is dropped, so "C:\a" and "\b" give "C:\a\b"; a double one, as in a
  // network path, is kept.
  const bool rooted_addition = !addition.empty() && addition[0] == L'\\' &&
                               !(addition.size() > 1 && addition[1] == L'\\');
  if (rooted_addition) addition.erase(0, 1);
  if (!joined.empty() && joined.back() != L'\\' && !addition.empty()) joined += L'\\';
  joined += addition;
  // The limit includes the terminator, leaving 259 characters. On failure the caller's buffer is
  // untouched; it must have room for MAX_PATH characters.
  if (joined.size() >= MAX_PATH) return FALSE;
  std::wmemcpy(path, joined.c_str(), joined.size() + 1);
  return TRUE;
}

LPWSTR PathFindFileNameW(LPCWSTR path) {
  if (!path) return nullptr;
  const wchar_t* name = path;
  // A separator counts only if a name follows it, so "C:\dir\" yields "dir\" rather than an empty
  // string.
  for (const wchar_t* c = path; *c; ++c)
    if ((*c == L'\\' || *c == L'/' || *c == L':') && c[1] && c[1] != L'\\' && c[1] != L'/') name = c + 1;
  return const_cast<LPWSTR>(name);
}

LPWSTR StrRChrW(LPCWSTR text, LPCWSTR end, WCHAR match) {
  if (!text) return nullptr;
  if (!end) end = text + std::wcslen(text);
  const wchar_t* found = nullptr;
  // The end is exclusive, and a terminator before it stops the search too.
  for (const wchar_t* c = text; c < end && *c; ++c)
    if (*c == match) found = c;
  return const_cast<LPWSTR>(found);
}
