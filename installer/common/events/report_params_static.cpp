// The static common parameters: facts of the machine and the run, computed once at start-up.
#include <windows.h>

#include <thread>

#include "common/identity/guid.h"
#include "common/probes/machine_facts.h"
#include "common/config/multi_inst.h"
#include "common/probes/opengl_demo.h"
#include "common/probes/power_status.h"
#include "common/config/registry_helper.h"
#include "common/events/report_params.h"
#include "common/base/text_util.h"

namespace param {
namespace {

std::string LogicalProcessorCount() {
  // Counts the active processors of all groups; Windows puts at most 64 in one group.
  // GetSystemInfo sees only the current group, so it serves just as a fallback when the first call
  // fails with 0.
  DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (count == 0) {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    count = info.dwNumberOfProcessors;
  }
  return std::to_string(count);
}

std::string HklmText(const std::wstring& key, const wchar_t* name) {
  return WideToUtf8(registry::ReadString(HKEY_LOCAL_MACHINE, key, name, L""));
}

}  // namespace

// Everything is read once, so a value that changes later, such as the power line status after a
// laptop is unplugged, keeps its start-up state in every event.
void InitStaticParams(Params& params) {
  const SystemFacts facts = GetSystemFacts();
  const MultiInst& env = MultiInst::GetInstance();
  params["architecture"] = facts.architecture;
  params["biz_id"] = "Corvane";
  // The standard library may answer 0 when it cannot tell, and that is then sent as "0".
  params["cpu_core_number"] = std::to_string(std::thread::hardware_concurrency());
  params["logic_cpu_core_number"] = LogicalProcessorCount();
  params["windows_manufacturer"] = HklmText(L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"SystemManufacturer");
  params["locale"] = WideToUtf8(GetLocaleTag());
  params["system_type"] = "windows";
  params["system_version"] = facts.os_version;
  params["physical_memory"] = std::to_string(facts.memory_gib);
  // Made anew on each call, so the events of one run share an id that differs from the next run's.
  params["session_id"] = NewGuidString();
  params["install_source"] = HklmText(env.GetRegistryKey(ComponentType::kOther), L"InstallSource");
  params["cpu_vendor"] = facts.vendor_name;
  params["cpu_model"] = facts.brand;
  PowerStatus power;
  GetPowerStatus(power);
  params["laptop"] = power.has_battery ? "1" : "0";
  params["ac_status"] = std::to_string(power.ac_line_status);
  params["power_strategy"] = "0";
  params["opengl_demo_enable"] = std::to_string(GetOpenglDemoResult());
  params["image_type"] = std::to_string(env.GetVhdImageState());
}

}  // namespace param
