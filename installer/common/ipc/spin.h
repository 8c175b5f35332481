// Back-off and spin locks on shared 32-bit words, the waiting steps every retry loop of the
// shared queue uses. Stateless apart from the caller's own Backoff; any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace ipc {

// How long a spin lock may stay held before its holder counts as dead: the critical sections
// are a few instructions, so only a process that died inside one holds a lock this long.
inline constexpr std::uint64_t kLockStallMs = 1000;

// One back-off step k per failed attempt: retry at once, then pause, then yield, then sleep 1 ms.
class Backoff final {
 public:
  void Step();

 private:
  unsigned step_ = 0;
};

// Takes the spin lock word (0 free, 1 held) by exchanging 1 until the old value was 0; a lock
// held longer than kLockStallMs is taken over from its dead holder.
void SpinLock(std::uint32_t& word);
void SpinUnlock(std::uint32_t& word);

}  // namespace ipc
