// Data of string-typed values (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) between the bytes a W call
// sees (this platform's 4-byte wchar_t units) and the bytes the registry file holds (UTF-16LE,
// as on Windows). Both directions keep what was given: characters above U+FFFF become surrogate
// pairs and back, a lone surrogate stays one unit, a missing terminator stays missing, and an
// incomplete last unit stays an incomplete last unit (one byte in the file). Stateless.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::registry::string_data {

bool IsStringType(std::uint32_t type);

// wchar_t-unit bytes of a W call to the UTF-16LE bytes stored.
std::string ToStored(std::string_view wide_bytes);
// Stored UTF-16LE bytes to wchar_t-unit bytes for a W call.
std::string FromStored(std::string_view stored_bytes);

}  // namespace platform::registry::string_data
