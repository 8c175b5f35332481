#include "report/machine_guid/machine_guid.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "report/machine_guid/seq_id_generator.h"

namespace machine_guid {
namespace {

constexpr std::int32_t kStateComputing = 255;
constexpr std::int32_t kStateReady = 1;
// A computation reads a few files and devices; a holder alive but stuck this long is not waited
// for any further (this process then computes on its own).
constexpr DWORD kComputeWaitMs = 30000;

struct SharedSection {
  std::int32_t state;
  std::uint8_t unused[12];
  std::uint8_t guid[16];
};
static_assert(sizeof(SharedSection) == 32);

std::string& Text() {
  static std::string text;
  return text;
}

std::wstring ComputeMutexName() {
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a of the executable's path
  for (const wchar_t* c = module; *c; ++c) {
    hash ^= static_cast<std::uint32_t>(*c);
    hash *= 1099511628211ull;
  }
  wchar_t name[64];
  swprintf(name, 64, L"RxGuidCompute_%016llx", static_cast<unsigned long long>(hash));
  return name;
}

RxMacID::CSeqIDGenerator::Guid ComputeLocally() {
  RxMacID::CSeqIDGenerator::Guid guid{};
  RxMacID::CSeqIDGenerator().Generate(guid);
  return guid;
}

RxMacID::CSeqIDGenerator::Guid SharedGuid(SharedSection& section) {
  std::atomic_ref<std::int32_t> state(section.state);
  RxMacID::CSeqIDGenerator::Guid guid{};
  if (state.load() != kStateReady) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, ComputeMutexName().c_str());
    const DWORD wait = mutex ? WaitForSingleObject(mutex, kComputeWaitMs) : WAIT_FAILED;
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
      if (mutex) CloseHandle(mutex);
      return ComputeLocally();
    }
    // Under the mutex: either another process finished, or this one computes (also after a
    // holder died half-way and left the state at 255).
    if (state.load() != kStateReady) {
      state.store(kStateComputing);
      RxMacID::CSeqIDGenerator().Generate(guid);
      std::memcpy(section.guid, guid.data(), guid.size());
      state.store(kStateReady);
    }
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  std::memcpy(guid.data(), section.guid, guid.size());
  return guid;
}

}  // namespace

void EnsureDeviceId() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto* section = static_cast<SharedSection*>(SharedImageSection(".RxGuid", sizeof(SharedSection)));
    const auto guid = section ? SharedGuid(*section) : ComputeLocally();
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const auto b : guid) {
      text += digits[b >> 4];
      text += digits[b & 15];
    }
    Text() = text;
  });
}

const std::string& DeviceIdText() { return Text(); }

}  // namespace machine_guid
