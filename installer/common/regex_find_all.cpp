/*
 * Collects the distinct first captures of a pattern written with braces for groups. The pattern is
 * first translated to ECMAScript syntax, then matched without regard to case over the whole text.
 * The result says whether the search ran, not whether it found something: a text without matches
 * gives true and an empty list.
 */
#include "common/regex_find_all.h"

#include <algorithm>
#include <regex>

#include "common/text_util.h"

namespace {

// Braces become groups; parentheses, literal in the braces syntax, are escaped.
std::wstring ToEcmaScript(const std::wstring& pattern) {
  std::wstring converted;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const wchar_t c = pattern[i];
    // An escaped pair is copied untouched, so \{ stays a literal brace; {a}(b) becomes (a)\(b\).
    if (c == L'\\' && i + 1 < pattern.size()) {
      converted += c;
      converted += pattern[++i];
    } else if (c == L'{') {
      converted += L'(';
    } else if (c == L'}') {
      converted += L')';
    } else if (c == L'(' || c == L')') {
      converted += L'\\';
      converted += c;
    } else {
      converted += c;
    }
  }
  return converted;
}

}  // namespace

bool RegexFindAll(const std::wstring& pattern, const std::wstring& text, std::vector<std::wstring>& out) {
  out.clear();
  if (pattern.empty() || text.empty()) return false;
  std::wregex expression;
  try {
    expression.assign(ToEcmaScript(pattern), std::regex_constants::ECMAScript | std::regex_constants::icase);
  } catch (const std::regex_error&) {
    return false;
  }
  for (auto it = std::wsregex_iterator(text.begin(), text.end(), expression); it != std::wsregex_iterator(); ++it) {
    if (it->size() < 2 || !(*it)[1].matched) continue;
    std::wstring capture = (*it)[1].str();
    if (std::none_of(out.begin(), out.end(), [&](const std::wstring& seen) { return EqualsNoCase(seen, capture); }))
      out.push_back(std::move(capture));
  }
  return true;
}
