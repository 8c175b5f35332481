// New GUIDs as text for request and event identifiers. Stateless; any thread may call it.
#pragma once

#include <string>

// 36 characters, upper-case hex in the groups 8-4-4-4-12, no braces; all zeros when the
// system cannot make a GUID.
std::string NewGuidString();
