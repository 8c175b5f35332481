// Strict readers of JSON values into C++ numbers and texts, for configuration that comes from
// outside the process (the appended install configuration, the resume task). A number may be an
// integer or a floating value (truncated toward zero); it must fit the target type, else the
// JSON library's type_error is thrown. Booleans count as 0/1 only where the caller allows it.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace strict_json {

enum class Bool { kRejected, kAsNumber };

int ReadInt(const nlohmann::json& value, Bool booleans);
std::uint32_t ReadUint32(const nlohmann::json& value, Bool booleans);
std::uint64_t ReadUint64(const nlohmann::json& value, Bool booleans);
std::string ReadString(const nlohmann::json& value);
std::vector<std::string> ReadStringArray(const nlohmann::json& value);

}  // namespace strict_json
