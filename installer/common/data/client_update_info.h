// data::Component and data::ClientUpdateInfo: the back end's component list (product version,
// optional experiment id, one record per archive) as the install engine fetches it and as the
// OTable store keeps it per channel. Plain value types; the readers treat their input as outside
// data and throw the JSON library's type, range or key errors on anything unusable.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/config/multi_inst.h"

namespace data {

// One archive of the product.
struct Component final {
  std::uint64_t size = 0;
  ComponentType type = ComponentType::kOther;  // any 32-bit number the back end sends
  std::string name;     // archive base name; the file is name + ".7z"
  std::string url;
  std::string md5;      // hexadecimal, compared ignoring letter case
  std::string version;

  // All six keys are required; "size" must fit unsigned 64 bits and "type" 32 bits.
  static Component FromJson(const nlohmann::json& json);
  nlohmann::json ToJson() const;

  bool operator==(const Component&) const = default;
};

struct ClientUpdateInfo final {
  std::string version;
  std::optional<std::string> exp_id;
  std::vector<Component> components;  // in reply order

  // "version" and "components" are required; "exp_id" must be a string when present. An empty
  // component list is accepted here: whoever needs components decides what that means.
  static ClientUpdateInfo FromJson(const nlohmann::json& json);
  nlohmann::json ToJson() const;

  bool operator==(const ClientUpdateInfo&) const = default;
};

// The component fields that become paths and requests are outside input: a name must be one
// plain path segment (no separators, no drive, not "." or "..", no characters Windows refuses in
// a file name, no device name such as NUL or COM1, at most 128 characters), the URL https, the MD5 32 hexadecimal digits. Returns
// why the first unsafe component is refused, or nothing when every component is safe.
std::optional<std::string> FindUnsafeComponent(const std::vector<Component>& components);

}  // namespace data
