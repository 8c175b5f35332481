/*
 * Refuses blanks and control bytes first, then looks for one of two scheme prefixes and checks the
 * character right after it.
 */
#include "common/http/web_url.h"

#include <algorithm>
#include <cctype>

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
           // Only the text is lowered, so the prefix must be given in lower case.
           return p == std::tolower(static_cast<unsigned char>(t));
         });
}

}  // namespace

bool IsWebUrl(std::string_view url) {
  const bool blank_or_control = std::any_of(url.begin(), url.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
  if (blank_or_control) return false;
  std::size_t host = 0;
  if (StartsWithNoCase(url, "https://")) host = 8;
  else if (StartsWithNoCase(url, "http://")) host = 7;
  else return false;
  return host < url.size() && url[host] != '/' && url[host] != '?' && url[host] != '#';
}
