/*
 * Converts between the struct and its JSON object. FromJson returns a detail only when every read
 * succeeded, since an error leaves by exception. An absent developer is left out when writing and
 * stays absent when read back, while an empty one is written as an empty text, so the two remain
 * distinct.
 */
#include "common/data/app_detail.h"

#include "common/base/strict_json.h"

AppDetail AppDetail::FromJson(const nlohmann::json& json) {
  AppDetail detail;
  detail.pkg_name = strict_json::ReadString(json.at("pkg_name"));
  detail.app_name = strict_json::ReadString(json.at("app_name"));
  detail.icon = strict_json::ReadString(json.at("icon"));
  detail.downloader_icon = strict_json::ReadString(json.at("downloader_icon"));
  detail.game_type = strict_json::ReadInt(json.at("game_type"), strict_json::Bool::kRejected);
  if (json.is_object() && json.contains("developer")) detail.developer = strict_json::ReadString(json.at("developer"));
  return detail;
}

nlohmann::json AppDetail::ToJson(const AppDetail& detail) {
  nlohmann::json json = {{"pkg_name", detail.pkg_name},
                         {"app_name", detail.app_name},
                         {"icon", detail.icon},
                         {"downloader_icon", detail.downloader_icon},
                         {"game_type", detail.game_type}};
  if (detail.developer) json["developer"] = *detail.developer;
  return json;
}
