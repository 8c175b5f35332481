// The way the back-end fetchers walk an answer: a member or an element that is not there reads
// as null (so a path through missing parts ends in null, which the reader then refuses), while
// a step into a value of the wrong kind (a member of an array, string or number; an element of
// an object, string or number) is an error, thrown as the JSON library's type_error. Null itself
// has no members or elements and reads as null too. Stateless; any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace lenient_json {

const nlohmann::json& Member(const nlohmann::json& value, std::string_view key);
const nlohmann::json& Element(const nlohmann::json& value, std::size_t index);

}  // namespace lenient_json
