/*
 * Records the state as a 64-bit registry value; widening through int64 keeps the sign, so -1 is
 * stored as 0xFFFFFFFFFFFFFFFF.
 */
#include "common/probes/vt_state_store.h"

#include <windows.h>

#include <cstdint>

#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"

namespace param {

bool SaveVtState(int state) {
  return registry::WriteQword(HKEY_LOCAL_MACHINE, MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther),
                              L"VtState", static_cast<std::uint64_t>(static_cast<std::int64_t>(state)));
}

}  // namespace param
