/*
 * Converts text between Windows code pages and wide characters with iconv, keeping the Windows
 * conventions for sizes, flags and last errors. The two API functions check their arguments,
 * resolve CP_ACP through the machine description, convert the whole input into a buffer of their
 * own and leave the copy or the size answer to Deliver. AnsiToWide and WideToAnsi take the same
 * route without strict checks. Input that cannot be converted is either replaced or ends the call,
 * as the caller's flags decide.
 */
#include "win32/code_pages.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "win32/system_root.h"

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// The ISO pages are numbered in sequence: 28597 - 28590 gives ISO-8859-7. A page iconv does not
// know is detected later, when opening the converter fails.
std::string IconvName(UINT code_page) {
  switch (code_page) {
    case CP_UTF8: return "UTF-8";
    case 20127: return "ASCII";
    case 1200: return "UTF-16LE";
    default:
      if (code_page >= 28591 && code_page <= 28599) return "ISO-8859-" + std::to_string(code_page - 28590);
      return "CP" + std::to_string(code_page);
  }
}

// One iconv descriptor for the life of one call.
class Iconv final {
 public:
  Iconv(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (valid()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// After iconv stopped at input it cannot convert: the error that ends the call, or nothing when
// the input is to be replaced.
std::optional<DWORD> StopError(bool strict) {
  // Reads errno, so no other call may come between the failed iconv and this one. EILSEQ marks an
  // invalid sequence or character, EINVAL one cut off by the end of the input.
  if (errno != EILSEQ && errno != EINVAL) return ERROR_INVALID_PARAMETER;
  if (strict) return ERROR_NO_UNICODE_TRANSLATION;
  return std::nullopt;
}

struct Converted {
  std::string bytes;
  bool used_default = false;
};

// Bytes of `code_page` to wide text; nullopt on an unknown code page or, when strict, on
// invalid input (the last error says which).
std::optional<std::wstring> DecodeBytes(UINT code_page, std::string_view input, bool strict) {
  Iconv converter("WCHAR_T", IconvName(code_page));
  if (!converter.valid()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  // Every input byte yields at most one character, replacements included.
  std::wstring output(input.size(), L'\0');
  char* in = const_cast<char*>(input.data());
  std::size_t in_left = input.size();
  char* out = reinterpret_cast<char*>(output.data());
  std::size_t out_left = output.size() * sizeof(wchar_t);
  while (in_left > 0) {
    // Any result but -1 means the whole input was consumed.
    if (iconv(converter.get(), &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1)) break;
    if (const auto error = StopError(strict)) {
      SetLastError(*error);
      return std::nullopt;
    }
    // iconv has already stored what came before the bad byte and left `in` on it. Replacing and
    // skipping one byte turns a, 0xFF, b in UTF-8 into a, U+FFFD, b.
    std::memcpy(out, &kReplacement, sizeof kReplacement);
    out += sizeof(wchar_t);
    out_left -= sizeof(wchar_t);
    ++in;
    --in_left;
    // Returns the converter to its initial state, so the broken sequence does not affect the bytes
    // after it.
    iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
  }
  // out_left counts the unused tail, which is cut off here.
  output.resize(output.size() - out_left / sizeof(wchar_t));
  return output;
}

// Wide text to bytes of `code_page`; a character the code page cannot hold becomes
// `default_char` (UTF-8: U+FFFD), or fails when strict.
std::optional<Converted> EncodeWide(UINT code_page, std::wstring_view input, bool strict, std::string_view default_char) {
  Iconv converter(IconvName(code_page), "WCHAR_T");
  if (!converter.valid()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  Converted result;
  std::string& output = result.bytes;
  // A first estimate; the E2BIG branch enlarges it when the output needs more.
  output.resize(input.size() * 4 + 16);
  char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(input.data()));
  std::size_t in_left = input.size() * sizeof(wchar_t);
  std::size_t used = 0;
  while (in_left > 0) {
    // Worked out anew each round from `used`, because a resize may move the buffer.
    char* out = output.data() + used;
    std::size_t out_left = output.size() - used;
    const std::size_t status = iconv(converter.get(), &in, &in_left, &out, &out_left);
    // Updated even after a failure, since iconv may have written part of the output before
    // stopping.
    used = output.size() - out_left;
    if (status != static_cast<std::size_t>(-1)) break;
    // Must come before StopError, which would report a full buffer as an invalid parameter.
    if (errno == E2BIG) {
      output.resize(output.size() * 2);
      continue;
    }
    if (const auto error = StopError(strict)) {
      SetLastError(*error);
      return std::nullopt;
    }
    if (output.size() - used < 8) output.resize(output.size() * 2 + 8);
    // Overwrites as many bytes as it inserts, so the string keeps its size and `used` alone marks
    // the end.
    output.replace(used, default_char.size(), default_char);
    used += default_char.size();
    result.used_default = true;
    in += sizeof(wchar_t);
    in_left -= sizeof(wchar_t);
    iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
  }
  output.resize(used);
  return result;
}

// Copies `count` units into the caller's buffer with the Windows size rules.
template <typename Unit>
int Deliver(const Unit* data, std::size_t count, Unit* buffer, int buffer_length) {
  // The count is returned as an int. A buffer length of 0 asks for the size and leaves the buffer
  // alone; a buffer that is too small receives nothing. No terminator is added here.
  if (count > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (buffer_length == 0) return static_cast<int>(count);
  if (count > static_cast<std::size_t>(buffer_length)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, data, count * sizeof(Unit));
  return static_cast<int>(count);
}

UINT Resolve(UINT code_page) { return code_page == CP_ACP ? GetACP() : code_page; }

// What stands for a character the code page cannot hold: U+FFFD in UTF-8, else `default_char` or '?'.
std::string_view Replacement(UINT code_page, LPCCH default_char) {
  if (code_page == CP_UTF8) return "\xEF\xBF\xBD";
  return default_char ? std::string_view(default_char, 1) : std::string_view("?");
}

}  // namespace

// An entry that is missing or not held as an unsigned number gives 1252.
UINT GetACP() {
  const auto machine = platform::SystemRoot::Get().Machine();
  const auto it = machine.find("ansi_code_page");
  return it != machine.end() && it->is_number_unsigned() ? it->get<UINT>() : 1252;
}

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH multi_byte, int multi_byte_length, LPWSTR wide,
                        int wide_length) {
  if (multi_byte == nullptr || multi_byte_length == 0 || multi_byte_length < -1 || wide_length < 0 ||
      (wide == nullptr && wide_length != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Resolved before the flags are checked, since the machine's own code page may be UTF-8, which
  // has stricter rules.
  code_page = Resolve(code_page);
  const DWORD allowed = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0x0F;
  if ((flags & ~allowed) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // With -1 the terminator is converted and counted too, so "abc" yields 4. An explicit length is
  // taken as it is, zeros included.
  const std::size_t length = multi_byte_length == -1 ? std::strlen(multi_byte) + 1 : multi_byte_length;
  const auto converted = DecodeBytes(code_page, std::string_view(multi_byte, length), flags & MB_ERR_INVALID_CHARS);
  if (!converted) return 0;
  return Deliver(converted->data(), converted->size(), wide, wide_length);
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH wide, int wide_length, LPSTR multi_byte,
                        int multi_byte_length, LPCCH default_char, LPBOOL used_default_char) {
  if (wide == nullptr || wide_length == 0 || wide_length < -1 || multi_byte_length < 0 ||
      (multi_byte == nullptr && multi_byte_length != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  code_page = Resolve(code_page);
  const bool utf8 = code_page == CP_UTF8;
  // As on Windows, UTF-8 accepts neither of the two default-character arguments.
  if (utf8 && (default_char != nullptr || used_default_char != nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD allowed = utf8 ? WC_ERR_INVALID_CHARS : (WC_ERR_INVALID_CHARS | WC_NO_BEST_FIT_CHARS | 0x0000023E);
  if ((flags & ~allowed) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const std::size_t length = wide_length == -1 ? std::wcslen(wide) + 1 : wide_length;
  const auto converted = EncodeWide(code_page, std::wstring_view(wide, length), flags & WC_ERR_INVALID_CHARS,
                                    Replacement(code_page, default_char));
  if (!converted) return 0;
  // Set before Deliver, so the caller also learns it from a size query or when the buffer is too
  // small.
  if (used_default_char != nullptr) *used_default_char = converted->used_default ? TRUE : FALSE;
  return Deliver(converted->bytes.data(), converted->bytes.size(), multi_byte, multi_byte_length);
}

namespace platform {

// Invalid bytes become U+FFFD; a code page iconv cannot open gives an empty string.
std::wstring AnsiToWide(std::string_view text) {
  auto converted = DecodeBytes(GetACP(), text, false);
  return converted ? std::move(*converted) : std::wstring();
}

// A string_view must not be built from a null pointer, so null is turned into empty text first.
std::wstring AnsiToWide(const char* text) { return text ? AnsiToWide(std::string_view(text)) : std::wstring(); }

std::string WideToAnsi(std::wstring_view text) {
  // Read once, so the conversion and its replacement agree even if the description changes
  // meanwhile.
  const UINT code_page = GetACP();
  auto converted = EncodeWide(code_page, text, false, Replacement(code_page, nullptr));
  return converted ? std::move(converted->bytes) : std::string();
}

}  // namespace platform
