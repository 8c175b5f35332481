/*
 * Reads one mandatory numeric field; a missing key makes `at` throw before the type is looked at.
 */
#include "common/ipc/required_number.h"

#include <string>

namespace ipc {

std::int64_t RequiredNumber(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = object.at(key);
  if (!value.is_number()) {
    throw nlohmann::json::type_error::create(302, std::string("type must be number for ") + key, &value);
  }
  // The cast cuts toward zero: 2.9 gives 2, -2.9 gives -2.
  if (value.is_number_float()) return static_cast<std::int64_t>(value.get<double>());
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
  return value.get<std::int64_t>();
}

}  // namespace ipc
