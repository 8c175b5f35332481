/*
 * Gives read-only steps through parsed JSON that can be nested, since each returns a reference and
 * passes null on.
 */
#include "common/data/lenient_json.h"

#include <string>

namespace lenient_json {
namespace {

using nlohmann::json;

const json& Null() {
  // One object for the whole process, so a returned reference to it cannot dangle.
  static const json null;
  return null;
}

}  // namespace

const json& Member(const json& value, std::string_view key) {
  if (value.is_null()) return Null();
  if (!value.is_object()) {
    throw json::type_error::create(305, "cannot use operator[] with a string argument with " +
                                            std::string(value.type_name()), &value);
  }
  const auto it = value.find(key);
  return it == value.end() ? Null() : *it;
}

const json& Element(const json& value, std::size_t index) {
  if (value.is_null()) return Null();
  if (!value.is_array()) {
    throw json::type_error::create(305, "cannot use operator[] with a numeric argument with " +
                                            std::string(value.type_name()), &value);
  }
  // The const operator[] does not check its range, hence the test: index 1 of a one-element array
  // gives null.
  return index < value.size() ? value[index] : Null();
}

}  // namespace lenient_json
