// Publishes the analytics device id (the machine GUID's 32 characters) in the registry as "svid"
// under the product's Env key, in HKEY_LOCAL_MACHINE and then HKEY_CURRENT_USER, so the product's
// other programs use the same id. Stateless; called once by the entry point after start-up.
#pragma once

#include <string>

void SaveDeviceIdToRegistry(const std::string& device_id);
