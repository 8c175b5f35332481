// The records the store and its client library send to the installer, read from the "data" of
// a received packet: the app's install state (50001), install control (50002), install
// parameters (50004) and the environment check's result (50005). A required key must be present
// with its kind; an optional key is read only when present, with its kind too; numbers may be
// fractional (truncated) but must fit 32 bits. The readers throw the JSON library's exception on
// anything else. Plain values; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

struct InstallerAppInstallState final {
  std::string app_id;
  std::string state;
  std::string progress;
  std::string completed_size;
  std::string total_size;
  std::string download_speed;
  bool is_installing_engine = true;
  std::optional<std::int32_t> app_type = 0;
  std::optional<std::string> engine_name = std::string();

  static InstallerAppInstallState FromJson(const nlohmann::json& json);
};

// code: 0 resume, 1 pause, 2 stop.
struct InstallCtrl final {
  std::int32_t code = 0;
  std::optional<std::string> app_id;
  std::optional<std::string> source;

  static InstallCtrl FromJson(const nlohmann::json& json);
};

struct InstallerParams final {
  std::string app_id;
  std::string pseudo_protocol;
  std::optional<bool> show;

  static InstallerParams FromJson(const nlohmann::json& json);
};

// result: 1 running (a heartbeat), 2 cancelled, 3 passed, 4 failed with "msg"; others ignored.
struct CheckEnvironmentResultMessage final {
  std::int32_t result = 0;
  std::optional<std::string> msg;

  static CheckEnvironmentResultMessage FromJson(const nlohmann::json& json);
};
