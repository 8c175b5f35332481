// The install-configuration record a distribution channel appends to the installer (or that a
// resumed task carries): twenty optional members read from JSON, plus the command-line-only
// auto_authorize. A plain value type; the one that matters lives in GlobalConfig.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

struct InstallConfig final {
  std::optional<std::uint64_t> channel_id = 2000;
  std::optional<std::uint64_t> build_id = 0;
  std::optional<std::string> source_trace = std::string();
  std::optional<std::string> version = std::string("1.0.0.0");
  std::optional<int> client_type = -1;
  std::optional<std::string> corvane_main_version = std::string("1.0.0.0");
  std::optional<int> ctrl_code = 0;
  std::optional<int> app_type = 0;
  std::optional<std::string> app_id = std::string();
  std::optional<std::string> display_name = std::string();
  std::optional<int> auto_start_market = 1;
  std::optional<int> create_desktop_link = 1;
  std::optional<int> create_start_menu_link = 1;
  std::optional<int> auto_authorize = 0;
  std::optional<std::string> client_pseudo_protocol = std::string();
  std::optional<std::vector<std::string>> carousel_image_url = std::vector<std::string>();
  std::optional<int> install_mode = 0;
  std::optional<int> pullup_type = 1;
  std::optional<int> app_pullup_type = 0;
  std::optional<int> install_priority = 0;
  std::optional<nlohmann::json> report_info;

  // Reads the keys present in `json` into `config`. Numbers are read strictly: a value out of the
  // member's range, or a boolean where only a number is allowed, throws the JSON library's
  // type_error and may leave `config` half-filled (callers fill a scratch copy). A `json` that
  // is not an object yields no keys.
  static void FromJson(const nlohmann::json& json, InstallConfig& config);

  // The present members under their keys (report_info only when set; auto_authorize never).
  nlohmann::json ToJson() const;
};
