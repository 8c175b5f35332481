// The continue-at-log-on task: the install configuration of an interrupted run saved as
// "task.json" in the data folder's "continue_install_task" folder, read back by start-up when
// the installer is started with "auto-continue-install". The task file is outside input: it is
// read with the same strict JSON readers as the appended install configuration. Main thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

struct ContinueInstallTask {
  std::int32_t count = 0;
  std::string installer_param;
  std::string display_name;
  std::uint32_t timestamp = 0;

  nlohmann::json ToJson() const;
  // Requires all four members; throws the JSON library's error on a missing or mistyped one.
  static ContinueInstallTask FromJson(const nlohmann::json& json);
};

// The saved task, or nothing when there is no data folder, no readable task file, or the file
// is not a valid task (logged). The count is not judged here.
std::optional<ContinueInstallTask> TryGetContinueInstallTaskInfo();
