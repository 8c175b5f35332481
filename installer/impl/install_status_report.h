// InstallStatusReport: one install status as the store's client library receives it (message
// 80001) and as the install-states store keeps it per package, with its two nested records.
// Plain value types built and written on whichever thread reports the status.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

struct ProgressInfo final {
  float percent = 0;
  std::uint64_t completed_length = 0;
  std::uint64_t total_length = 0;
  std::uint64_t download_speed = 0;

  // All four keys.
  nlohmann::json ToJson() const;
};

struct AppletReportInfo final {
  std::optional<std::string> from_source;
  std::optional<std::string> tqgamead_id;
  std::optional<std::string> tqgamead_pos_id;
  std::optional<std::string> tqgamead_scene_id;
  std::optional<std::string> tqgamead_card_id;
  std::optional<int> is_tqgamead;
  std::optional<std::string> appname;

  // The present keys only.
  nlohmann::json ToJson() const;
};

// Members carry the names of their JSON keys. Plain members are always written, optional ones
// only when present.
struct InstallStatusReport final {
  std::string pkgname;
  std::string actualPkgname;
  std::string percent;
  std::string status;
  std::string completedLength;
  std::string totalLength;
  std::string downloadSpeed;
  bool engineProgress = false;
  std::optional<std::string> engine_name;
  std::optional<int> gameType = 0;
  std::optional<bool> installing_market = false;
  std::optional<std::uint64_t> last_modify_utc_ms;
  std::optional<std::string> source;
  std::optional<int> code;
  std::optional<int> notify_source;
  std::optional<std::string> recommend_id;
  std::optional<ProgressInfo> progress_info;
  std::optional<bool> first_launch;
  std::optional<AppletReportInfo> applet_report_info;
  std::optional<std::string> from_source;

  nlohmann::json ToJson() const;
};

// The record that should outlive the installer in the install-states store: finished states as
// "Installed", every interrupted one as "paused", and none for states that must not overwrite
// what is stored (start, removal, the store's own waiting and uninstall-end words).
std::optional<InstallStatusReport> ToPersistedInstallState(const InstallStatusReport& report);
