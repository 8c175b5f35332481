// Merging of one JSON object into another, as the install configuration takes the command line's
// "from-source" JSON and the store protocols take the install JSON's "report_info": each member
// of the patch replaces the member of the same name, except that an object meeting an object (or
// nothing) is merged into it the same way. Stateless; any thread.
#pragma once

#include <nlohmann/json.hpp>

// Throws the JSON library's type_error when `patch` is not an object or `document` (null becomes
// an empty object) cannot take keys; members merged before that stay merged.
void MergeJsonInto(nlohmann::json& document, const nlohmann::json& patch);
