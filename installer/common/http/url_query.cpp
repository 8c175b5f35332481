/*
 * Reads the URL in two independent scans: one goes line by line for the base, the other cuts the
 * whole text, line breaks included, into runs that may hold a pair.
 */
#include "common/http/url_query.h"

namespace {

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

// Text before the last "?" of the first line that has a "?" after its first character.
std::string FindBase(std::string_view url) {
  std::size_t line_start = 0;
  while (line_start < url.size()) {
    std::size_t line_end = line_start;
    while (line_end < url.size() && !IsLineBreak(url[line_end])) ++line_end;
    const std::string_view line = url.substr(line_start, line_end - line_start);
    const std::size_t mark = line.rfind('?');
    // "x?y?z" gives "x?y"; a line whose only "?" comes first is passed over.
    if (mark != std::string_view::npos && mark >= 1) return std::string(line.substr(0, mark));
    line_start = line_end + 1;
  }
  return {};
}

}  // namespace

ParsedUrl ParseUrlQuery(std::string_view url) {
  ParsedUrl parsed;
  parsed.base = FindBase(url);
  std::size_t run_start = 0;
  // At run_start == size the run is empty and adds nothing; the next step passes the size and ends
  // the loop.
  while (run_start <= url.size()) {
    std::size_t run_end = url.find_first_of("?&", run_start);
    if (run_end == std::string_view::npos) run_end = url.size();
    const std::string_view run = url.substr(run_start, run_end - run_start);
    // "a=b=c" gives key "a=b" and value "c", "a=" stores an empty value, and "=c" is skipped.
    const std::size_t equals = run.rfind('=');
    if (equals != std::string_view::npos && equals >= 1)
      parsed.params[std::string(run.substr(0, equals))] = std::string(run.substr(equals + 1));
    run_start = run_end + 1;
  }
  return parsed;
}
