/*
 * Fills the environment record in two layers. The first call of GetStaticEnvInfo runs
 * MakeStaticEnvInfo, which queries the system, drive, graphics and identity helpers and keeps the
 * result for the process. GetEnvInfo copies that record and overlays what can change between
 * calls, mostly read from MultiInst, and EnvInfo::ToJson then writes the copy out key by key. Wide
 * strings are converted to UTF-8 on the way in, so the record holds only narrow text.
 */
#include "common/data/env_info.h"

#include <windows.h>

#include <cwctype>

#include "common/probes/drive_facts.h"
#include "common/probes/graphic_info_detector.h"
#include "common/probes/machine_facts.h"
#include "common/config/multi_inst.h"
#include "common/identity/nurel_veld.h"
#include "common/process/process_helper.h"
#include "common/config/settings_switch.h"
#include "common/base/text_util.h"
#include "common/probes/vt_detector.h"

namespace {

// 1 January 1970 counted in 100 ns ticks from 1601: 11644473600 seconds times 10000000.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
constexpr std::uint64_t kFileTimeTicksPerSecond = 10000000;

std::string ComponentVersion(ComponentType type) {
  return WideToUtf8(MultiInst::GetInstance().GetComponentVersion(type));
}

// The product's install folder's creation time; 0 when there is no such folder.
std::uint64_t InstallFolderCreationTime() {
  const std::wstring folder = MultiInst::GetInstance().GetInstallPath(false);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // An empty path is refused before the system is asked, and a failed query ends in the same 0, so
  // an unreadable folder cannot be told from a missing one.
  if (folder.empty() || !GetFileAttributesExW(folder.c_str(), GetFileExInfoStandard, &data)) return 0;
  // The high half is widened before the shift, because shifting a 32-bit value by 32 bits is
  // undefined.
  return FileTimeToUnixSeconds((static_cast<std::uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) |
                               data.ftCreationTime.dwLowDateTime);
}

// Off Windows 7 the system's own answer is passed on as it is. On Windows 7 any answer but 1 about
// the processor gives 0, and the detector is not even constructed then.
int VirtualizationState() {
  if (!IsWindows7()) return IsVirtualizationEnabled();
  if (IsCpuVirtualizationSupported() != 1) return 0;
  // Windows 7 can only ask the product's driver; one probe per process.
  static VtDetector detector;
  return detector.Query();
}

std::string UpperRegion() {
  std::wstring country = GetLocaleCountry();
  for (wchar_t& c : country) c = static_cast<wchar_t>(std::towupper(c));
  return WideToUtf8(country);
}

EnvInfo MakeStaticEnvInfo() {
  EnvInfo info;
  const SystemFacts facts = GetSystemFacts();
  info.cpu_core_number = facts.cpu_count;
  info.physical_memory = facts.memory_gib;
  info.architecture = facts.architecture;
  info.cpu_vendor = facts.vendor_name;
  info.cpu_model = facts.brand;
  info.system_version = facts.os_version;
  info.locale = WideToUtf8(GetLocaleTag());
  // The free space of the chosen drive, not its capacity. It is part of the static record, so
  // space used up later in the run does not show.
  info.max_disk_size = FindBestDataDrive().free_bytes;
  GraphicInfoDetector& graphics = GraphicInfoDetector::GetInstance();
  // The wait comes before GetFacts so that the copy is taken from a finished detection. Whoever
  // calls GetStaticEnvInfo first bears this delay.
  graphics.WaitForInfo();
  const GraphicFacts graphic_facts = graphics.GetFacts();
  info.graphics_vendor = graphic_facts.vendor_class;
  info.graphics_model = graphic_facts.opengl_renderer;
  info.guid = nurel_veld::NurelVeld::GetGuid();
  return info;
}

}  // namespace

std::uint64_t FileTimeToUnixSeconds(std::uint64_t file_time) {
  // File times are UTC already: no time-zone or daylight-saving correction applies.
  if (file_time < kUnixEpochAsFileTime) return 0;
  // The check above keeps the unsigned subtraction from wrapping. The division drops fractions: a
  // time 15000000 ticks after the 1970 epoch gives 1.
  return (file_time - kUnixEpochAsFileTime) / kFileTimeTicksPerSecond;
}

const EnvInfo& GetStaticEnvInfo() {
  // Callers that arrive during the first initialisation block until it is done. If it throws,
  // nothing is stored and the next call gathers the facts again.
  static const EnvInfo info = MakeStaticEnvInfo();
  return info;
}

EnvInfo EnvInfo::FromDefaults() { return GetStaticEnvInfo(); }

EnvInfo GetEnvInfo() {
  // This is a copy, so the assignments below leave the shared static record untouched.
  EnvInfo info = EnvInfo::FromDefaults();
  const MultiInst& env = MultiInst::GetInstance();
  info.vesk_version = ComponentVersion(ComponentType::kEngine);
  info.corvane_version = ComponentVersion(ComponentType::kStore);
  info.image_version = ComponentVersion(ComponentType::kImage);
  info.client_type = MultiInst::GetClientType();
  info.oem_type = 0;
  info.hyperv_state = IsHyperVActive();
  info.main_version = WideToUtf8(env.GetMainVersion());
  info.media_channel = std::to_string(static_cast<std::uint32_t>(env.GetChannelId()));
  info.vt_state = VirtualizationState();
  // The static record leaves both login fields empty too, so their keys go out as empty strings.
  info.login_openid.clear();
  info.login_type.clear();
  info.nurel = nurel_veld::NurelVeld::GetDeviceId();
  info.region = UpperRegion();
  info.is_auto_pre_download = GetPreDownloadSwitch();
  // Tells whether the store process is running at this moment, not whether it is installed.
  info.is_open_market = FindProcessId(L"CorvaneStore.exe") != 0 ? 1 : 0;
  info.kio_install_time = InstallFolderCreationTime();
  info.kio_open_time = MultiInst::GetAppStoreLaunchTime();
  return info;
}

// Existing entries with these keys are replaced and other keys stay. A null value becomes an
// object on the first assignment, while an array, string or number makes the library throw a
// type_error.
void EnvInfo::ToJson(nlohmann::json& json, const EnvInfo& info) {
  json["client_type"] = info.client_type;
  json["oem_type"] = info.oem_type;
  json["cpu_core_number"] = info.cpu_core_number;
  json["physical_memory"] = info.physical_memory;
  json["is_auto_pre_download"] = info.is_auto_pre_download;
  json["is_open_market"] = info.is_open_market;
  json["vt_state"] = info.vt_state;
  json["hyperv_state"] = info.hyperv_state;
  json["vesk_version"] = info.vesk_version;
  json["corvane_version"] = info.corvane_version;
  json["architecture"] = info.architecture;
  json["cpu_vendor"] = info.cpu_vendor;
  json["cpu_model"] = info.cpu_model;
  json["graphics_model"] = info.graphics_model;
  json["graphics_vendor"] = info.graphics_vendor;
  json["guid"] = info.guid;
  json["image_version"] = info.image_version;
  json["locale"] = info.locale;
  json["login_openid"] = info.login_openid;
  json["login_type"] = info.login_type;
  json["main_version"] = info.main_version;
  json["media_channel"] = info.media_channel;
  json["nurel"] = info.nurel;
  json["region"] = info.region;
  json["system_version"] = info.system_version;
  json["max_disk_size"] = info.max_disk_size;
  json["kio_install_time"] = info.kio_install_time;
  json["kio_open_time"] = info.kio_open_time;
  json["is_support_hyperv"] = info.is_support_hyperv;
}
