// EnvInfo: the description of this machine and of the installed product that every back-end
// request carries as "env_info". Facts that cannot change during a run (processor, memory,
// system, locale, graphics, best data drive, device id) are gathered once per process by
// GetStaticEnvInfo; the versions, switches, channel and virtualisation state are read again by
// each GetEnvInfo. A plain value; GetEnvInfo may be called from any thread (the first caller pays
// for the static facts).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

struct EnvInfo final {
  std::int32_t client_type = -1;
  std::int32_t oem_type = 0;
  std::int32_t cpu_core_number = 0;
  std::int32_t physical_memory = 0;  // GiB
  std::int32_t is_auto_pre_download = 0;
  std::int32_t is_open_market = 0;
  std::int32_t vt_state = -2;
  std::int32_t hyperv_state = -2;
  std::string vesk_version;
  std::string corvane_version;
  std::string architecture;
  std::string cpu_vendor;
  std::string cpu_model;
  std::string graphics_model;
  std::string graphics_vendor;
  std::string guid;
  std::string image_version;
  std::string locale;
  std::string login_openid;
  std::string login_type;
  std::string main_version;
  std::string media_channel;
  std::string nurel;
  std::string region;
  std::string system_version;
  std::uint64_t max_disk_size = 0;
  std::uint64_t kio_install_time = 0;  // seconds since 1970, UTC
  std::uint64_t kio_open_time = 0;
  std::int32_t is_support_hyperv = 1;

  // A copy of the process's static record.
  static EnvInfo FromDefaults();
  // Sets the 29 keys on `json`.
  static void ToJson(nlohmann::json& json, const EnvInfo& info);
};

// The record of this moment.
EnvInfo GetEnvInfo();
// The static facts, gathered on the first call (thread-safe) and the same object afterwards.
const EnvInfo& GetStaticEnvInfo();
// Seconds since 1970 of a file time (100 ns intervals since 1601, UTC); 0 before 1970.
std::uint64_t FileTimeToUnixSeconds(std::uint64_t file_time);
