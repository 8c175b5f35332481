// Standard base64 (RFC 4648, section 4) with "=" padding and no line breaks, as the collector
// expects the wrapped session key. Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>

std::string Base64Encode(const void* bytes, std::size_t length);
