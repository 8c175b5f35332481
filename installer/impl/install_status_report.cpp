/*
 * Writes install statuses as JSON and decides which of them are worth persisting. The ToJson
 * methods write plain members unconditionally and send optional ones through PutIfPresent, which
 * calls ToJson again for a nested record. ToPersistedInstallState looks at the status word alone,
 * matches it against three fixed lists and returns a copy, so the caller's report keeps its live
 * status.
 */
#include "impl/install_status_report.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

using nlohmann::json;

// Nested records are written through their own ToJson.
template <typename Value>
void PutIfPresent(json& object, const char* key, const std::optional<Value>& member) {
  // An absent member leaves no key at all, not a null. A present one is written even when it is
  // zero or false: an untouched gameType goes out as 0.
  if (!member) return;
  // Decided at compile time, so a new nested record only needs a ToJson member to be written
  // correctly.
  if constexpr (requires { member->ToJson(); }) {
    object[key] = member->ToJson();
  } else {
    object[key] = *member;
  }
}

// The lists are matched exactly, including case: "paused" is found, "Paused" is not. A status word
// in none of them is not persisted, so a new status must be added to one to be stored.
constexpr std::array<std::string_view, 2> kKeptAsIs = {"Installed", "paused"};
constexpr std::array<std::string_view, 4> kStoredAsInstalled = {"NeedUpdate", "BeginLaunch", "CompleteLaunch",
                                                                "LaunchError"};
// "complete" belongs here and is stored as "paused", while "CompleteLaunch" is stored as
// "Installed".
constexpr std::array<std::string_view, 9> kStoredAsPaused = {
    "BeginInstall", "InstallError", "Installing", "BeginUninstall", "UnInstalling",
    "UnInstallError", "active", "error", "complete"};

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

}  // namespace

json ProgressInfo::ToJson() const {
  return json{{"percent", percent},
              {"completed_length", completed_length},
              {"total_length", total_length},
              {"download_speed", download_speed}};
}

json AppletReportInfo::ToJson() const {
  json object = json::object();
  PutIfPresent(object, "from_source", from_source);
  PutIfPresent(object, "tqgamead_id", tqgamead_id);
  PutIfPresent(object, "tqgamead_pos_id", tqgamead_pos_id);
  PutIfPresent(object, "tqgamead_scene_id", tqgamead_scene_id);
  PutIfPresent(object, "tqgamead_card_id", tqgamead_card_id);
  PutIfPresent(object, "is_tqgamead", is_tqgamead);
  PutIfPresent(object, "appname", appname);
  return object;
}

json InstallStatusReport::ToJson() const {
  // Progress values at this level are texts, whereas the nested progress_info holds numbers:
  // "percent" may be "45" here and 45.0 there.
  json object{{"pkgname", pkgname},
              {"actualPkgname", actualPkgname},
              {"percent", percent},
              {"status", status},
              {"completedLength", completedLength},
              {"totalLength", totalLength},
              {"downloadSpeed", downloadSpeed},
              {"engineProgress", engineProgress}};
  PutIfPresent(object, "engine_name", engine_name);
  PutIfPresent(object, "gameType", gameType);
  PutIfPresent(object, "installing_market", installing_market);
  PutIfPresent(object, "last_modify_utc_ms", last_modify_utc_ms);
  PutIfPresent(object, "source", source);
  PutIfPresent(object, "code", code);
  PutIfPresent(object, "notify_source", notify_source);
  PutIfPresent(object, "recommend_id", recommend_id);
  PutIfPresent(object, "progress_info", progress_info);
  PutIfPresent(object, "first_launch", first_launch);
  PutIfPresent(object, "applet_report_info", applet_report_info);
  PutIfPresent(object, "from_source", from_source);
  return object;
}

std::optional<InstallStatusReport> ToPersistedInstallState(const InstallStatusReport& report) {
  if (Contains(kKeptAsIs, report.status)) return report;
  const char* stored_status = nullptr;
  if (Contains(kStoredAsInstalled, report.status)) {
    stored_status = "Installed";
  } else if (Contains(kStoredAsPaused, report.status)) {
    stored_status = "paused";
  } else {
    return std::nullopt;
  }
  // Only the status word changes. An "Installing" report at percent "45" is stored as "paused",
  // still with "45".
  InstallStatusReport persisted = report;
  persisted.status = stored_status;
  return persisted;
}
