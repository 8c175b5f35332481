// The certificate authorities that the libcurl helpers' HTTPS requests trust. A real machine names
// no bundle (libcurl's own trust store applies); a system root may hold one, so that tests trust
// the authority of their loopback server. One of the two places where the installer asks the
// machine stand-in directly (the other is the built-in settings). Thread-safe.
#pragma once

#include <optional>
#include <string>

// The bundle's file (a path libcurl opens as it stands), or nothing when the default store applies.
std::optional<std::string> TrustedCaBundle();
