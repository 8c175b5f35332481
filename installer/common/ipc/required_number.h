// Reads a required number from the JSON that the product's processes exchange and store: any
// kind of JSON number is accepted and cut to a whole number, as the peers write them. Stateless;
// any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

namespace ipc {

// The number under `key`, a fraction cut off; throws the JSON library's exception when the key
// is missing or its value is not a number. Callers narrow it to their field's width.
std::int64_t RequiredNumber(const nlohmann::json& object, const char* key);

}  // namespace ipc
