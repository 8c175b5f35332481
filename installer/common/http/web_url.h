// Which links from outside the installer may open: only absolute http and https URLs. A link
// from the back end goes to the shell, which would start a program for a file path, so anything
// else (file paths, other schemes, text with blanks or control characters) is refused.
// Stateless; any thread.
#pragma once

#include <string_view>

// "http://" or "https://" (any letter case) followed by a host, and no blank or control
// character anywhere.
bool IsWebUrl(std::string_view url);
