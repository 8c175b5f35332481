/*
 * Derives the stamp's key from MultiInst's base key at construction, so MultiInst::Init must have
 * run before.
 */
#include "common/config/duration_stamp.h"

#include "common/config/multi_inst.h"

DurationStamp::DurationStamp(std::wstring name) : value_name(std::move(name)) {
  if (!value_name.empty()) key = MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther) + L"\\Duration";
}
