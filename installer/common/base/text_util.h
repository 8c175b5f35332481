// Small stateless text helpers used across the installer: code-page conversions (UTF-8, wide,
// the system ANSI code page), upper-case hex, URL percent-encoding, splitting, number parsing,
// dotted version comparison, case-blind comparison and replace-all. Narrow text is UTF-8 unless
// said otherwise; wide text is std::wstring. Nothing here throws, logs or keeps state; any
// thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Invalid input is replaced by the system's replacement character, never rejected.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
// Text in the machine's ANSI code page; characters it cannot hold become '?'.
std::string WideToAnsi(std::wstring_view text);

// Two characters of "0123456789ABCDEF" per byte, high nibble first.
std::string ToHexUpper(const void* data, std::size_t size);

// Copies ASCII letters, digits and "-._~"; every other byte becomes %XX (upper-case hex).
std::string UrlEncode(std::string_view text);

// Parts between occurrences of `delimiter` (non-empty); adjacent delimiters give empty parts,
// a trailing delimiter a trailing empty part, an empty text no parts.
std::vector<std::wstring> SplitString(std::wstring_view text, std::wstring_view delimiter);

// Base-10 unsigned number as std::strtoull reads it (leading blanks, optional sign, digits up
// to the first non-digit); nothing when no digit starts the text or the number is too large.
std::optional<std::uint64_t> ParseUint64(std::wstring_view text);

// Compares dotted versions part by part over the parts both have: 1 when a is newer, -1 when
// older, 0 when equal. A numeric part ranks above a non-numeric one.
int CompareVersion(std::wstring_view a, std::wstring_view b);

// True when both texts have the same characters, letter case aside (per character, towlower).
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

// True when `needle` occurs in `text` after ASCII letters of both are lower-cased (other
// characters compare as they are); an empty needle is always contained.
bool ContainsNoCase(std::string_view text, std::string_view needle);
bool ContainsNoCase(std::wstring_view text, std::wstring_view needle);

// Replaces every occurrence of `search` (non-empty), left to right; the inserted replacement
// is never searched again.
std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement);
std::wstring ReplaceAll(std::wstring_view text, std::wstring_view search, std::wstring_view replacement);
