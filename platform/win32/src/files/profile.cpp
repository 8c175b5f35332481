/*
 * Reads and changes INI files as lists of text lines. Each call loads the file afresh under one
 * process-wide lock; reads go through Read to find the text and CopyResult to fit it into the
 * caller's buffer, while a write edits the lines and saves the whole file again. The ANSI calls
 * convert their arguments and use the same Read. Lines that a write does not touch keep their
 * text, comments included.
 */
#include "win32/profile.h"

#include <unistd.h>

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "win32/code_pages.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace {

std::mutex& ProfileMutex() {
  // Allocated once and not freed, so the lock still works for calls made while static objects are
  // being destroyed at exit.
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::wstring Trim(std::wstring_view text) {
  const auto first = text.find_first_not_of(L" \t\r\n");
  // Text that is all blanks gives an empty string. Past this point a non-blank character exists,
  // so the search from the end cannot fail.
  if (first == std::wstring_view::npos) return {};
  return std::wstring(text.substr(first, text.find_last_not_of(L" \t\r\n") - first + 1));
}

using platform::AnsiToWide;
using platform::WideToAnsi;

// One profile file in memory.
struct Profile {
  // Remembers the encoding found by Load, so that Save writes the file back in the same one.
  bool utf16 = false;
  std::vector<std::wstring> lines;

  // Line index of the section header, or npos.
  std::size_t Section(const std::wstring& name) const {
    // The first matching header wins, and a later section of the same name is not looked at. Case,
    // blanks inside the brackets and text after "]" do not matter: "[ Fonts ] x" is found as
    // "fonts".
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::wstring line = Trim(lines[i]);
      if (line.size() >= 2 && line[0] == L'[' && line.find(L']') != std::wstring::npos &&
          platform::EqualsNoCase(Trim(line.substr(1, line.find(L']') - 1)), name))
        return i;
    }
    return std::wstring::npos;
  }
  // End (exclusive) of the section starting at `header`.
  std::size_t SectionEnd(std::size_t header) const {
    // Any line that starts with "[" ends the section, even one without "]" that cannot be a header
    // itself.
    std::size_t i = header + 1;
    while (i < lines.size() && Trim(lines[i]).rfind(L'[', 0) != 0) ++i;
    return i;
  }
  static bool SplitEntry(const std::wstring& line, std::wstring& key, std::wstring& value) {
    const std::wstring trimmed = Trim(line);
    // The first "=" divides the entry, so "a=b=c" has the key "a" and the value "b=c". Lines
    // starting with ";" and lines without "=" are not entries.
    const std::size_t equals = trimmed.find(L'=');
    if (trimmed.empty() || trimmed[0] == L';' || equals == std::wstring::npos) return false;
    key = Trim(trimmed.substr(0, equals));
    value = Trim(trimmed.substr(equals + 1));
    return true;
  }
};

std::optional<std::filesystem::path> ProfileHostPath(const std::wstring& file_name) {
  // A bare name such as "app.ini" is looked up in the Windows folder; a name with any separator is
  // taken as a path.
  if (file_name.find_first_of(L"\\/") == std::wstring::npos)
    return platform::HostPath(platform::SystemRoot::Get().KnownFolder("Windows") + L"\\" + file_name);
  return platform::HostPath(file_name);
}

std::optional<Profile> Load(const std::filesystem::path& host) {
  std::ifstream in(host, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string content = bytes.str();
  Profile profile;
  // A leading FF FE marks UTF-16 little-endian and is dropped before decoding; a file without it
  // is read as ANSI.
  profile.utf16 = content.size() >= 2 && content[0] == '\xFF' && content[1] == '\xFE';
  const std::wstring text = profile.utf16 ? platform::Utf16LeToWide(std::string_view(content).substr(2)) : AnsiToWide(content);
  std::size_t start = 0;
  // Stopping at the end of the text means that a final line break adds no empty line: "a\r\nb\r\n"
  // is two lines. Save ends each line with a break, so without this the file would grow on every
  // write.
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    profile.lines.push_back(std::move(line));
    start = end + 1;
  }
  return profile;
}

bool Save(const std::filesystem::path& host, const Profile& profile) {
  std::wstring text;
  for (const auto& line : profile.lines) text += line + L"\r\n";
  const std::string bytes = profile.utf16 ? std::string("\xFF\xFE") + platform::WideToUtf16Le(text) : WideToAnsi(text);
  // The temporary file lies in the same folder, so the rename stays on one file system and readers
  // see either the old contents or the new. The process id keeps other processes off this name,
  // and the profile lock keeps other threads off it.
  const std::filesystem::path temp = host.string() + ".tmp" + std::to_string(getpid());
  {
    // The inner block closes the stream before the file is renamed.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, host, ec);
  if (ec) std::filesystem::remove(temp, ec);
  return !ec;
}

// What a read asks for: a value (or the default), the section list or the key list; lists are
// returned with their NULs.
struct ReadResult {
  std::wstring text;
  bool list = false;
};

ReadResult Read(const wchar_t* section, const wchar_t* key, const wchar_t* default_value, const std::wstring& file_name) {
  std::lock_guard lock(ProfileMutex());
  const auto host = ProfileHostPath(file_name);
  const auto profile = host ? Load(*host) : std::nullopt;
  // A missing section name asks for all section names, a missing key for all keys of one section.
  // Each name is followed by a NUL, as in "a\0bc\0"; a file or section that is not there gives an
  // empty list.
  if (!section || !key) {
    ReadResult result{{}, true};
    if (!profile) return result;
    if (!section) {
      for (const auto& line : profile->lines) {
        const std::wstring trimmed = Trim(line);
        if (trimmed.size() >= 2 && trimmed[0] == L'[' && trimmed.find(L']') != std::wstring::npos)
          result.text += Trim(trimmed.substr(1, trimmed.find(L']') - 1)) + L'\0';
      }
      return result;
    }
    const std::size_t header = profile->Section(section);
    if (header == std::wstring::npos) return result;
    std::wstring name, value;
    for (std::size_t i = header + 1; i < profile->SectionEnd(header); ++i)
      if (Profile::SplitEntry(profile->lines[i], name, value)) result.text += name + L'\0';
    return result;
  }
  const std::size_t header = profile ? profile->Section(section) : std::wstring::npos;
  if (header != std::wstring::npos) {
    std::wstring name, value;
    for (std::size_t i = header + 1; i < profile->SectionEnd(header); ++i) {
      if (!Profile::SplitEntry(profile->lines[i], name, value) || !platform::EqualsNoCase(name, key)) continue;
      // One pair of matching quotes is removed, so "'a b'" gives "a b" with any blanks inside
      // kept. The length check leaves a lone quote as it is.
      if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return {value, false};
    }
  }
  // Trailing spaces of the default are dropped, but other blanks such as tabs stay.
  std::wstring fallback = default_value ? default_value : L"";
  while (!fallback.empty() && fallback.back() == L' ') fallback.pop_back();
  // The default alone does not show why it was used; the last error separates a missing file from
  // a missing section or key.
  SetLastError(profile ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  return {fallback, false};
}

// Copies by the profile rules into a buffer of `size` units; returns the count without the
// final NUL(s).
template <typename Char>
DWORD CopyResult(const std::basic_string<Char>& text, bool list, Char* returned, DWORD size) {
  if (!returned || size == 0) return 0;
  const std::size_t reserve = list ? 2 : 1;
  // An empty list is two NULs, and is handled here because the length below would otherwise be 0 -
  // 1.
  if (list && text.empty()) {
    returned[0] = 0;
    if (size > 1) returned[1] = 0;
    return 0;
  }
  const std::size_t length = list ? text.size() - 1 : text.size();  // a list's last name keeps its NUL
  // Text that does not fit is cut and still terminated. The list "a\0bc\0" has length 4 and needs
  // 6 units; with 5, three are copied, the last two become NUL and 3 is returned.
  if (length + reserve > size) {
    const std::size_t cut = size >= reserve ? size - reserve : 0;
    std::memcpy(returned, text.data(), cut * sizeof(Char));
    for (std::size_t i = cut; i < size; ++i) returned[i] = 0;
    SetLastError(ERROR_MORE_DATA);
    return static_cast<DWORD>(cut);
  }
  std::memcpy(returned, text.data(), length * sizeof(Char));
  returned[length] = 0;
  if (list) returned[length + 1] = 0;
  return static_cast<DWORD>(length);
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR returned, DWORD size,
                               LPCWSTR file_name) {
  // Without a file name the caller still gets an empty, terminated string when there is room for
  // it.
  if (!file_name) return CopyResult(std::wstring(), false, returned, size);
  const ReadResult result = Read(section, key, default_value, file_name);
  return CopyResult(result.text, result.list, returned, size);
}

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR returned, DWORD size,
                               LPCSTR file_name) {
  if (!file_name) return CopyResult(std::string(), false, returned, size);
  const std::wstring wide_section = AnsiToWide(section), wide_key = AnsiToWide(key), wide_default = AnsiToWide(default_value);
  // Null pointers are passed on as null, because an empty string would ask for a section or key
  // with an empty name and not for a list.
  const ReadResult result = Read(section ? wide_section.c_str() : nullptr, key ? wide_key.c_str() : nullptr,
                                 wide_default.c_str(), AnsiToWide(file_name));
  // Converted before the copy, since `size` counts ANSI characters here and may differ from the
  // wide length.
  return CopyResult(WideToAnsi(result.text), result.list, returned, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file_name) {
  if (!section || !key || !file_name) return static_cast<UINT>(default_value);
  const std::wstring wide_section = AnsiToWide(section), wide_key = AnsiToWide(key);
  const std::wstring marker = L"\x1F";  // never a value: tells "missing" from "empty"
  const ReadResult result = Read(wide_section.c_str(), wide_key.c_str(), marker.c_str(), AnsiToWide(file_name));
  if (result.text == marker) return static_cast<UINT>(default_value);
  const std::wstring& text = result.text;
  // Reading stops at the first character that is not a digit: "12abc" gives 12, "0x1F" gives 31. A
  // key that exists but is empty gives 0, not the default.
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == L'-';
  if (negative) ++i;
  const bool hex = i + 1 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X');
  if (hex) i += 2;
  UINT value = 0;
  for (; i < text.size(); ++i) {
    const wchar_t c = static_cast<wchar_t>(std::towlower(text[i]));
    if (c >= L'0' && c <= L'9') value = value * (hex ? 16 : 10) + static_cast<UINT>(c - L'0');
    else if (hex && c >= L'a' && c <= L'f') value = value * 16 + static_cast<UINT>(c - L'a' + 10);
    else break;
  }
  // The result is unsigned, so "-5" comes back as 4294967291, which is -5 again once cast to INT.
  // Larger numbers wrap at 32 bits.
  return negative ? 0u - value : value;
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file_name) {
  if (!section || !file_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Held from the load to the save, so two threads changing the same file cannot lose each other's
  // entries.
  std::lock_guard lock(ProfileMutex());
  const auto host = ProfileHostPath(file_name);
  if (!host) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // A file that cannot be opened counts as empty, so the first write creates it, in ANSI.
  Profile profile = Load(*host).value_or(Profile{});
  const std::size_t header = profile.Section(section);
  if (!key) {
    if (header != std::wstring::npos)
      profile.lines.erase(profile.lines.begin() + static_cast<std::ptrdiff_t>(header),
                          profile.lines.begin() + static_cast<std::ptrdiff_t>(profile.SectionEnd(header)));
  } else if (header == std::wstring::npos) {
    // Deleting a key from a section that does not exist adds nothing.
    if (value) {
      profile.lines.push_back(L"[" + std::wstring(section) + L"]");
      profile.lines.push_back(std::wstring(key) + L"=" + value);
    }
  } else {
    const std::size_t end = profile.SectionEnd(header);
    std::size_t insert_at = header + 1;
    bool replaced = false;
    std::wstring name, old_value;
    for (std::size_t i = header + 1; i < end && !replaced; ++i) {
      // A new key goes after the last line that is not blank, which keeps the gap before the next
      // section. With "[A]", "x=1", "", "[B]" it is inserted at index 2, between "x=1" and the
      // blank line.
      if (!Trim(profile.lines[i]).empty()) insert_at = i + 1;
      if (!Profile::SplitEntry(profile.lines[i], name, old_value) || !platform::EqualsNoCase(name, key)) continue;
      if (value) profile.lines[i] = std::wstring(key) + L"=" + value;
      else profile.lines.erase(profile.lines.begin() + static_cast<std::ptrdiff_t>(i));
      // Ends the loop, which is required after an erase because `end` no longer fits the shortened
      // list. Only the first of several equal keys is changed, and that is the one Read returns.
      replaced = true;
    }
    if (!replaced && value)
      profile.lines.insert(profile.lines.begin() + static_cast<std::ptrdiff_t>(insert_at), std::wstring(key) + L"=" + value);
  }
  if (!Save(*host, profile)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
