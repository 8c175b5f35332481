// RegexFindAll: finds values in header and body text with the patterns the WinHTTP client uses,
// written in the syntax where braces mark the captured group ("charset={[A-Za-z0-9\-_]+}").
// Letter case is ignored. The text comes from servers, so the matcher runs all its candidate
// matches side by side over the text: its time grows with text length times pattern length and
// nothing recurses on the text. Stateless; any thread.
#pragma once

#include <string>
#include <vector>

// Fills `out` with the distinct (letter case ignored) first-group captures of every match of
// `pattern` in `text`, in order of first appearance. False for an empty pattern or text, or a
// pattern that does not compile; true otherwise, also without matches.
bool RegexFindAll(const std::wstring& pattern, const std::wstring& text, std::vector<std::wstring>& out);
