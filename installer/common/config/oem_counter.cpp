/*
 * Adds one partner's bit to a counter in the registry by reading it, setting the bit and writing
 * it back, which keeps the bits of other partners.
 */
#include "common/config/oem_counter.h"

#include <windows.h>

#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"

OemCounter& OemCounter::Instance() {
  static OemCounter instance;
  return instance;
}

void OemCounter::Mark(const std::string& partner_code) {
  if (marked_) return;
  // Set before the lookup and the write, so a failed write is not tried again in this process.
  marked_ = true;
  const auto bit = partner_bits_.find(partner_code);
  if (bit == partner_bits_.end()) return;
  const std::wstring key = MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther);
  const std::uint64_t counter = registry::ReadQword(HKEY_LOCAL_MACHINE, key, L"OemCounter", 0);
  // A counter of 5 marked for "ombra" (2) becomes 7; a bit already set changes nothing and saves
  // the write.
  const std::uint64_t marked = counter | bit->second;
  if (marked != counter) registry::WriteQword(HKEY_LOCAL_MACHINE, key, L"OemCounter", marked);
}
