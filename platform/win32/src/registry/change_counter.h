// A change counter that every process of one system root shares for one registry file: a 64-bit
// word in shared memory (the file "<registry file>-changes", mapped by each process). A writer
// bumps it before and after each change it commits; a reader that sees the value unchanged since
// its last look knows no committed change has happened in between, so its cached reads still
// hold. Without the mapping (the file cannot be made) Load always gives a new value, so nothing
// is ever served from a cache. Thread-safe; lock-free.
#pragma once

#include <cstdint>
#include <filesystem>

namespace platform::registry {

class ChangeCounter final {
 public:
  explicit ChangeCounter(const std::filesystem::path& registry_file);
  ~ChangeCounter();
  ChangeCounter(const ChangeCounter&) = delete;
  ChangeCounter& operator=(const ChangeCounter&) = delete;

  std::uint64_t Load();
  void Bump();

 private:
  std::uint64_t* word_ = nullptr;
  std::uint64_t unmapped_ = 0;  // what Load counts when there is no mapping
};

}  // namespace platform::registry
