// AppDetail: one app's display facts as the back end's app-detail service describes it (name,
// icon addresses, kind, developer), and its JSON form, which is also how the local store keeps
// it. A plain value; the reader treats its input as outside data.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

struct AppDetail final {
  std::string pkg_name;
  std::string app_name;
  std::string icon;             // image URL
  std::string downloader_icon;  // image URL
  std::int32_t game_type = 0;
  std::optional<std::string> developer;

  // The five required keys must be there, four texts and "game_type" a number that fits 32 bits
  // (a floating one is truncated); "developer", when there, a text. Throws the JSON library's
  // key, type or range error otherwise.
  static AppDetail FromJson(const nlohmann::json& json);
  // The five keys, and "developer" only when present.
  static nlohmann::json ToJson(const AppDetail& detail);

  bool operator==(const AppDetail&) const = default;
};
