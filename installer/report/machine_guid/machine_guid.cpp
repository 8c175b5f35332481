#include "report/machine_guid/machine_guid.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "common/base/scoped_handle.h"
#include "report/machine_guid/seq_id_generator.h"
#include "report/utils/telvar_utils.h"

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

// One name per executable, as the shared section is per executable.
std::wstring PerExecutableName(std::wstring_view prefix) {
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  return utils::HashedObjectName(prefix, module);
}

// The section every process of this executable shares: a file mapping named after the
// executable, mapped (and its handle held) for the rest of the process's life. Null when it
// cannot be mapped.
SharedSection* MapSharedSection() {
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(SharedSection),
                                      PerExecutableName(L"RxGuidSection_").c_str());
  if (!mapping) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedSection));
  if (!view) CloseHandle(mapping);
  return static_cast<SharedSection*>(view);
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
    const ScopedHandle mutex(CreateMutexW(nullptr, FALSE, PerExecutableName(L"RxGuidCompute_").c_str()));
    const DWORD wait = mutex.valid() ? WaitForSingleObject(mutex.get(), kComputeWaitMs) : WAIT_FAILED;
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return ComputeLocally();
    // Under the mutex: either another process finished, or this one computes (also after a
    // holder died half-way and left the state at 255).
    if (state.load() != kStateReady) {
      state.store(kStateComputing);
      guid = ComputeLocally();
      std::memcpy(section.guid, guid.data(), guid.size());
      state.store(kStateReady);
    }
    ReleaseMutex(mutex.get());
  }
  std::memcpy(guid.data(), section.guid, guid.size());
  return guid;
}

}  // namespace

void EnsureDeviceId() {
  static std::once_flag once;
  std::call_once(once, [] {
    SharedSection* section = MapSharedSection();
    Text() = RxMacID::CSeqIDGenerator::GuidToString(section ? SharedGuid(*section) : ComputeLocally());
  });
}

const std::string& DeviceIdText() { return Text(); }

}  // namespace machine_guid
