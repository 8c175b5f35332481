/*
 * Overwrites the caller's status with the failure kind, the errno and a text that ends in the
 * system's wording when errno is not zero.
 */
#include "status.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace sevenzip {

bool Fail(SevenZipStatus& status, SevenZipFailure failure, std::string_view message, int sys_errno) {
  status.failure = failure;
  status.sys_errno = sys_errno;
  std::string text(message);
  if (sys_errno != 0) text += std::string(": ") + std::strerror(sys_errno);
  // Longer text is cut so that the terminating zero still fits.
  const std::size_t length = std::min(text.size(), sizeof status.message - 1);
  std::memcpy(status.message, text.data(), length);
  status.message[length] = '\0';
  return false;
}

}  // namespace sevenzip
