#include "common/data/client_update_info.h"

#include "common/strict_json.h"

namespace data {

using nlohmann::json;
using strict_json::Bool;

Component Component::FromJson(const json& object) {
  Component component;
  component.size = strict_json::ReadUint64(object.at("size"), Bool::kRejected);
  component.type = static_cast<ComponentType>(strict_json::ReadInt(object.at("type"), Bool::kRejected));
  component.name = strict_json::ReadString(object.at("name"));
  component.url = strict_json::ReadString(object.at("url"));
  component.md5 = strict_json::ReadString(object.at("md5"));
  component.version = strict_json::ReadString(object.at("version"));
  return component;
}

json Component::ToJson() const {
  return json{{"size", size},
              {"type", static_cast<std::int32_t>(type)},
              {"name", name},
              {"url", url},
              {"md5", md5},
              {"version", version}};
}

ClientUpdateInfo ClientUpdateInfo::FromJson(const json& object) {
  ClientUpdateInfo info;
  info.version = strict_json::ReadString(object.at("version"));
  if (const auto it = object.find("exp_id"); it != object.end()) info.exp_id = strict_json::ReadString(*it);
  // get_ref throws the library's type_error when "components" is not an array.
  const auto& items = object.at("components").get_ref<const json::array_t&>();
  info.components.reserve(items.size());
  for (const auto& item : items) info.components.push_back(Component::FromJson(item));
  return info;
}

json ClientUpdateInfo::ToJson() const {
  json object = json::object();
  object["version"] = version;
  if (exp_id) object["exp_id"] = *exp_id;
  json list = json::array();
  for (const auto& component : components) list.push_back(component.ToJson());
  object["components"] = std::move(list);
  return object;
}

}  // namespace data
