// OnceMark: a named per-user flag, the REG_QWORD value 1 under the product key's "Mark" sub-key
// in HKCU, recording that something was done for this user. Never cleared. Any thread.
#pragma once

#include <string>

class OnceMark final {
 public:
  explicit OnceMark(std::wstring name);

  // True when the value is a REG_QWORD other than 0.
  bool IsSet() const;
  // Writes the REG_QWORD 1 (creating the key); true when written.
  bool Set() const;

 private:
  std::wstring name_;
  std::wstring key_;
};
