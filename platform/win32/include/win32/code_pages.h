// Code-page conversions between byte text and wide text, with the Windows size rules: a source
// length of -1 means "NUL-terminated, terminator converted and counted"; an output size of 0
// asks for the needed count; a too-small buffer fails with ERROR_INSUFFICIENT_BUFFER. CP_ACP
// is the machine's ANSI code page (the machine description's "ansi_code_page"). Wide text is
// the platform's wchar_t (one unit per character). Invalid input becomes U+FFFD (to wide and
// to UTF-8) or '?' (to an ANSI code page) unless an ..._ERR_INVALID_CHARS flag asks for failure.
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "win32/base.h"

using LPCCH = const char*;
using LPCWCH = const wchar_t*;

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x00000001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;

inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH multi_byte, int multi_byte_length, LPWSTR wide,
                        int wide_length);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH wide, int wide_length, LPSTR multi_byte,
                        int multi_byte_length, LPCCH default_char, LPBOOL used_default_char);

// The machine's ANSI code page.
UINT GetACP();

namespace platform {

// Text in the machine's ANSI code page to wide text and back, as the two calls above convert it
// without flags (what does not convert is replaced). A null text is empty.
std::wstring AnsiToWide(std::string_view text);
std::wstring AnsiToWide(const char* text);
std::string WideToAnsi(std::wstring_view text);

}  // namespace platform
