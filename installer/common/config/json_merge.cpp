/*
 * Merges in place by recursion over nested objects. Arrays and plain values are replaced whole,
 * and a null in the patch is stored as null rather than removing the member.
 */
#include "common/config/json_merge.h"

void MergeJsonInto(nlohmann::json& document, const nlohmann::json& patch) {
  using nlohmann::json;
  if (!patch.is_object()) throw json::type_error::create(302, "merged value must be an object", &patch);
  if (document.is_null()) document = json::object();
  if (!document.is_object()) throw json::type_error::create(302, "document must be an object", &document);
  for (const auto& [key, value] : patch.items()) {
    // Indexing creates a missing member as null, which the test below accepts: {"a":{"x":1}}
    // patched with {"a":{"y":2}} keeps both x and y.
    json& target = document[key];
    if (value.is_object() && (target.is_object() || target.is_null())) {
      MergeJsonInto(target, value);
    } else {
      target = value;
    }
  }
}
