// Makes the calling thread use a UTF-8 character set while it lives, whatever the process's
// locale: libarchive converts entry names (UTF-16 in 7z headers) through the thread's locale,
// and the library speaks UTF-8 names. One thread; restores the previous locale on destruction.
#pragma once

#include <locale.h>

namespace sevenzip {

class Utf8Locale final {
 public:
  Utf8Locale() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (locale_) previous_ = uselocale(locale_);
  }
  ~Utf8Locale() {
    if (!locale_) return;
    uselocale(previous_);
    freelocale(locale_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace sevenzip
