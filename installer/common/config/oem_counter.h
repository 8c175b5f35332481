// OemCounter: the registry value "OemCounter" (HKLM, product base key) in which the installer
// sets one bit per distribution partner that installed the product here. One process-wide
// object built on first use; only the engine thread marks it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class OemCounter final {
 public:
  static OemCounter& Instance();

  OemCounter(const OemCounter&) = delete;
  OemCounter& operator=(const OemCounter&) = delete;

  // Sets the partner's bit, at most once per process (an unknown code also uses up the mark).
  void Mark(const std::string& partner_code);

 private:
  OemCounter() = default;

  const std::map<std::string, std::uint64_t> partner_bits_{{"kio", 1}, {"ombra", 2}, {"tamo", 4}, {"lurvik", 8}};
  bool marked_ = false;
};
