// Names where a stored time stamp lives: a REG_QWORD value under the product key's "Duration"
// sub-key in HKEY_CURRENT_USER. The holder reads and writes it with the registry helpers.
// A plain record; copy it freely.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

struct DurationStamp {
  // The key is empty when the value name is.
  explicit DurationStamp(std::wstring name);

  std::wstring value_name;
  std::wstring key;
  std::uint64_t value = 0;  // used by the holder when the key is empty
  HKEY hive = HKEY_CURRENT_USER;
};
