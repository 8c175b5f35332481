/*
 * Widens the UTF-8 id and looks up the instance's Env key once, so both hives receive the same
 * text under the same path.
 */
#include "common/identity/device_id_registry.h"

#include <windows.h>

#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"
#include "common/base/text_util.h"

void SaveDeviceIdToRegistry(const std::string& device_id) {
  const std::wstring id = Utf8ToWide(device_id);
  const std::wstring env_key = MultiInst::GetInstance().GetEnvKey();
  registry::WriteString(HKEY_LOCAL_MACHINE, env_key, L"svid", id);
  registry::WriteString(HKEY_CURRENT_USER, env_key, L"svid", id);
}
