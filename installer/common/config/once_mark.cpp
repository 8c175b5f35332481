/*
 * Reads a flag with fallback 0, so a missing value, a mistyped one and a failed read all count as
 * not set.
 */
#include "common/config/once_mark.h"

#include <windows.h>

#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"

OnceMark::OnceMark(std::wstring name)
    : name_(std::move(name)), key_(MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther) + L"\\Mark") {}

bool OnceMark::IsSet() const { return registry::ReadQword(HKEY_CURRENT_USER, key_, name_, 0) != 0; }

bool OnceMark::Set() const { return registry::WriteQword(HKEY_CURRENT_USER, key_, name_, 1); }
