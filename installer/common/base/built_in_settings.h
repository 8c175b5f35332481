// Settings the installer needs but that differ between a real machine and a test: back-end hosts,
// the analytics collector's host, port and public key, built-in keys, support-group values and
// agreement addresses. Each has a built-in default here, in one place, and the system root's
// machine description ("settings" object) can override it, so tests and the demo point the
// installer at loopback. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace built_in_settings {

// The setting's value: the machine description's override, else the built-in default, else empty.
std::string Get(std::string_view name);

// The built-in default alone (what a real machine uses).
std::string Default(std::string_view name);

}  // namespace built_in_settings
