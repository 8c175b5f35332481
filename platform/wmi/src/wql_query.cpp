/*
 * Splits a query into blank-separated tokens and walks them once with an index, where any failed
 * check returns nullopt, so a caller never sees a half-filled query.
 */
#include "wql_query.h"

#include <cctype>
#include <sstream>

namespace platform::wmi {
namespace {

// `keyword` must be given in upper case, since only `word` is folded.
bool IsWord(const std::string& word, const char* keyword) {
  if (word.size() != std::char_traits<char>::length(keyword)) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(word[i])) != keyword[i]) return false;
  return true;
}

bool IsName(const std::string& word) {
  if (word.empty()) return false;
  for (char c : word)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

}  // namespace

std::optional<WqlQuery> ParseWql(const std::string& text) {
  if (text.size() > 4096) return std::nullopt;
  std::string spaced;
  // Blanks around commas make "a,b" split into three tokens, just as "a , b" does.
  for (char c : text) {
    if (c == ',') spaced += " , ";
    else spaced += c;
  }
  std::istringstream words(spaced);
  std::vector<std::string> tokens;
  for (std::string word; words >> word;) tokens.push_back(word);
  if (tokens.size() < 4 || !IsWord(tokens[0], "SELECT")) return std::nullopt;
  WqlQuery query;
  std::size_t i = 1;
  if (tokens[i] == "*") {
    ++i;
  } else {
    while (true) {
      if (i >= tokens.size() || !IsName(tokens[i])) return std::nullopt;
      query.properties.push_back(tokens[i++]);
      if (i < tokens.size() && tokens[i] == ",") {
        ++i;
        continue;
      }
      break;
    }
  }
  // The count is tested first, which keeps both indexes in range: "SELECT a,b FROM C" has six
  // tokens and leaves i at 4. A trailing WHERE fails here.
  if (i + 2 != tokens.size() || !IsWord(tokens[i], "FROM") || !IsName(tokens[i + 1])) return std::nullopt;
  query.class_name = tokens[i + 1];
  return query;
}

}  // namespace platform::wmi
