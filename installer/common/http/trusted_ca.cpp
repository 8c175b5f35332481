/*
 * Turns the system root's optional bundle path into an optional string.
 */
#include "common/http/trusted_ca.h"

#include "win32/system_root.h"

std::optional<std::string> TrustedCaBundle() {
  const auto file = platform::SystemRoot::Get().TrustedCaFile();
  if (!file) return std::nullopt;
  return file->string();
}
