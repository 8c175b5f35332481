/*
 * Converts the device id to wide text and writes it as the value "svid" under one key path, first
 * in the machine hive, then in the user's.
 */
#include "common/device_id_registry.h"

#include <windows.h>

#include "common/multi_inst.h"
#include "common/registry_helper.h"
#include "win32/wide.h"

void SaveDeviceIdToRegistry(const std::string& device_id) {
  const std::wstring id = platform::Utf8ToWide(device_id);
  const std::wstring env_key = MultiInst::GetInstance().GetEnvKey();
  registry::WriteString(HKEY_LOCAL_MACHINE, env_key, L"svid", id);
  registry::WriteString(HKEY_CURRENT_USER, env_key, L"svid", id);
}
