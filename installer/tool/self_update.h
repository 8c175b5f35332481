// The self update that start-up runs before anything is shown: the back end's update policy says
// whether a newer installer should run instead of this one; when it does, the new installer is
// downloaded into a private folder, checked to carry a valid signature of this installer's own
// signer, and that same file is started with "disable-self-update" set. The download URL and the
// new file's path are process-wide texts carried from one step to the next. Main thread, during
// start-up only; no locks.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "common/data/env_info.h"

// The policy service's request body.
struct PolicyRequest {
  EnvInfo env_info;
  std::string report_data;
  std::string version;

  // Compact JSON text {"env_info", "report_data", "version"}; bytes that are not UTF-8 are replaced.
  std::string ToJson() const;
};

// The reply's "data". Numbers may be JSON booleans (true reads as 1).
struct DownloaderPolicy {
  std::int32_t need_update = 0;
  std::int32_t policy_id = 0;
  std::int32_t supply_id = 0;
  std::string download_url;

  // Throws the JSON library's exception on a missing key or a value of the wrong type.
  static DownloaderPolicy FromJson(const nlohmann::json& json);
};

// True only when the service answered "SUCCESS" with "need_update" 1.
bool IsNeedSelfUpdate();
// A new installer larger than this is no installer of ours: its download ends as a failure.
inline constexpr std::uint64_t kMaxUpdatedInstallerBytes = 256 * 1024 * 1024;

// Downloads the new installer, at most `max_bytes` of it; true when it lies at its path.
bool Update(std::uint64_t max_bytes = kMaxUpdatedInstallerBytes);
// Starts the downloaded installer once its signature is valid and made by this installer's
// signer; true when started.
bool RunUpdatedInstaller();
