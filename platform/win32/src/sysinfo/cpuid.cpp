// CPUID through a replaceable source; the default is the processor's own instruction.
#include <mutex>

#include "win32/sysinfo.h"

namespace {

// A function-local static is built on first use, so a call made during another file's static
// initialisation still finds a valid mutex.
std::mutex& SourceMutex() {
  static std::mutex mutex;
  return mutex;
}

platform::sysinfo::CpuidSource& Source() {
  static platform::sysinfo::CpuidSource source;
  return source;
}

std::array<int, 4> RealCpuid(int leaf, int sub_leaf) {
  unsigned a = 0, b = 0, c = 0, d = 0;
#if defined(__x86_64__) || defined(__i386__)
  // The sub-leaf goes in through ecx, which some leaves read. On other processors the four
  // registers stay zero.
  asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(sub_leaf));
#endif
  return {static_cast<int>(a), static_cast<int>(b), static_cast<int>(c), static_cast<int>(d)};
}

}  // namespace

void __cpuidex(int info[4], int leaf, int sub_leaf) {
  platform::sysinfo::CpuidSource source;
  {
    // The source is copied under the lock but called after its release, so a source may itself
    // call __cpuidex or SetCpuidSource without deadlock.
    std::lock_guard lock(SourceMutex());
    source = Source();
  }
  const auto registers = source ? source(leaf, sub_leaf) : RealCpuid(leaf, sub_leaf);
  for (int i = 0; i < 4; ++i) info[i] = registers[i];
}

void __cpuid(int info[4], int leaf) { __cpuidex(info, leaf, 0); }

namespace platform::sysinfo {

// Passing an empty source brings back the real instruction.
void SetCpuidSource(CpuidSource source) {
  std::lock_guard lock(SourceMutex());
  Source() = std::move(source);
}

}  // namespace platform::sysinfo
