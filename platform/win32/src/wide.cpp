/*
 * Converts wide text, held as one code point per wchar_t, to and from UTF-8 and UTF-16LE, and
 * folds or compares its case. The conversions report no errors: each malformed piece becomes
 * U+FFFD and the rest goes on. The case functions share one Unicode locale, created on first use,
 * and work character by character, so they keep the length of a text.
 */
#include "win32/wide.h"

#include <locale.h>
#include <wctype.h>

#include <cwctype>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Surrogates are not characters by themselves. A negative wchar_t turns into a huge value in the
// cast and is rejected as well.
bool IsValidScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Each continuation byte carries six bits. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 2
// and 0x80 | 0x2C give E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (!IsValidScalar(c)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) AppendUtf8(out, static_cast<char32_t>(w));
  return out;
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    int extra;
    char32_t c;
    if (b < 0x80) { out += static_cast<wchar_t>(b); ++i; continue; }
    if ((b & 0xE0) == 0xC0) { extra = 1; c = b & 0x1F; }
    else if ((b & 0xF0) == 0xE0) { extra = 2; c = b & 0x0F; }
    else if ((b & 0xF8) == 0xF0) { extra = 3; c = b & 0x07; }
    else { out += static_cast<wchar_t>(kReplacement); ++i; continue; }
    // The last continuation byte must lie inside the input; a sequence cut off at the end fails
    // here before anything past it is read.
    bool ok = i + static_cast<std::size_t>(extra) < n;
    for (int k = 1; ok && k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Smallest value that needs each sequence length, indexed by `extra`. It rejects overlong
    // forms: C0 AF decodes to 0x2F, below 0x80.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (!ok || c < kMin[extra] || !IsValidScalar(c)) {
      out += static_cast<wchar_t>(kReplacement);
      // Moves on by one byte, not by the announced length, so a valid character after a broken
      // lead byte is kept. C0 AF thus gives two replacements.
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += extra + 1;
  }
  return out;
}

std::string WideToUtf16Le(std::wstring_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&out](char16_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (wchar_t w : text) {
    char32_t c = static_cast<char32_t>(w);
    if (!IsValidScalar(c)) c = kReplacement;
    if (c < 0x10000) {
      put(static_cast<char16_t>(c));
    } else {
      // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give
      // DE00, stored as 3D D8 00 DE.
      c -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (c >> 10)));
      put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return out;
}

std::wstring Utf16LeToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size() / 2);
  // An odd last byte is dropped.
  const std::size_t units = bytes.size() / 2;
  auto unit = [&bytes](std::size_t i) {
    // The casts stop bytes from 0x80 up from being sign-extended into the other half of the unit.
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char16_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Reverses the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra
        // increment skips the low half.
        out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate without its partner is replaced alone, and the unit after it is still read
    // normally.
    out += (u >= 0xD800 && u <= 0xDFFF) ? static_cast<wchar_t>(kReplacement) : static_cast<wchar_t>(u);
  }
  return out;
}

namespace {

// towlower of the "C" locale folds ASCII only; names need the full Unicode mapping. The locale is
// freed with its module: the 7-Zip library carries this code and is loaded and unloaded often.
class UnicodeCtype {
 public:
  UnicodeCtype() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {}
  ~UnicodeCtype() {
    if (locale_) freelocale(locale_);
  }
  UnicodeCtype(const UnicodeCtype&) = delete;
  UnicodeCtype& operator=(const UnicodeCtype&) = delete;
  locale_t Get() const { return locale_; }

 private:
  locale_t locale_;
};

locale_t UnicodeLocale() {
  // Initialised once, even when several threads arrive together.
  static const UnicodeCtype ctype;
  return ctype.Get();
}

// If the C.UTF-8 locale could not be created, the process's current locale decides.
wchar_t FoldChar(wchar_t c, locale_t locale) {
  return static_cast<wchar_t>(locale ? towlower_l(static_cast<wint_t>(c), locale) : std::towlower(static_cast<wint_t>(c)));
}

}  // namespace

wchar_t UpperCase(wchar_t c) {
  const locale_t locale = UnicodeLocale();
  return static_cast<wchar_t>(locale ? towupper_l(static_cast<wint_t>(c), locale) : std::towupper(static_cast<wint_t>(c)));
}

std::wstring UpperCase(std::wstring_view text) {
  std::wstring upper(text);
  for (auto& c : upper) c = UpperCase(c);
  return upper;
}

// Uses the same mapping as EqualsNoCase, so two texts are equal there exactly when their folded
// forms are identical.
std::wstring FoldCase(std::wstring_view text) {
  std::wstring folded(text);
  const locale_t locale = UnicodeLocale();
  for (auto& c : folded) c = FoldChar(c, locale);
  return folded;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  // Folding keeps the length, so texts of different size cannot match.
  if (a.size() != b.size()) return false;
  const locale_t locale = UnicodeLocale();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldChar(a[i], locale) != FoldChar(b[i], locale)) return false;
  return true;
}

}  // namespace platform
