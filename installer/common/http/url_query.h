// Splits a URL into the text before its query and the query's key/value pairs, as the
// pseudo-protocol start-up reads them. Runs in one linear pass (the URL comes from outside).
// Keys and values are taken as they stand (no percent-decoding). Stateless and reentrant.
#pragma once

#include <map>
#include <string>
#include <string_view>

struct ParsedUrl {
  std::string base;                          // everything before the last "?", empty without one
  std::map<std::string, std::string> params;  // a later pair with the same key wins
};

// Pairs are read from every run of text between "?" and "&" characters that holds a "=" after
// its first character: the key runs to the run's last "=", the value after it. So a "=" before
// the "?" also yields a pair. Line breaks end the base's search (the base of a URL with line
// breaks comes from its first line that holds a "?" after its first character).
ParsedUrl ParseUrlQuery(std::string_view url);
