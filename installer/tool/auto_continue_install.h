// The continue-at-log-on task: the install configuration of an interrupted run saved as
// "task.json" in the data folder's "continue_install_task" folder, read back by start-up when
// the installer is started with "auto-continue-install", and the current user's Run value that
// starts the launcher for it at log-on. The task file is outside input: it is read with the same
// strict JSON readers as the appended install configuration. Every step reports the event
// "auto_continue_install". Main or window thread, never two at once.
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

// Sends "auto_continue_install"; its "pkgname" is the "app_id" of `from_source` (the install
// JSON text), empty when that cannot be read.
void report(int action, int result, const std::string& from_source, int count, int extra_code);

// Writes the Run value "CorvaneInstaller" that starts the launcher with "auto-continue-install"
// at log-on; a failed write is ignored.
void RegisterAutoContinueInstall();
// Deletes the Run value "CorvaneInstaller"; a missing key or value is no error.
void UnregisterAutoContinueInstall();

// Writes the task file: under a temporary name, flushed, then renamed into place, so a reader
// never sees half a task. Refuses a count of 3 or more. True when the file is in place; the
// event reports the real outcome once the file is closed.
bool SaveContinueInstallTaskInfo(const ContinueInstallTask& task);

// Deletes the Run value and the task file (the folder stays); the arguments only feed the event.
void RemoveContinueInstallTask(const std::string& from_source, int count, int extra_code);

// The saved task, or nothing when there is no data folder, no readable task file, or the file
// is not a valid task (logged). The count is not judged here.
std::optional<ContinueInstallTask> TryGetContinueInstallTaskInfo();
