/*
 * Keeps a per-thread count of COM initializations and one process-wide flag that security was set.
 * CoInitializeEx raises the count and CoUninitialize lowers it, while ComInitialized and
 * CoInitializeSecurity read it.
 */
#include <atomic>

#include "win32/com.h"

namespace {

struct Apartment {
  unsigned count = 0;
  bool multithreaded = false;
};

thread_local Apartment t_apartment;
std::atomic<bool> g_security_set{false};

}  // namespace

HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init) {
  if (reserved) return E_INVALIDARG;
  const bool multithreaded = (co_init & COINIT_APARTMENTTHREADED) == 0;
  // A nested call must ask for the same mode as the first. It returns S_FALSE but still counts, so
  // it needs its own CoUninitialize.
  if (t_apartment.count > 0) {
    if (t_apartment.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
    ++t_apartment.count;
    return S_FALSE;
  }
  t_apartment.count = 1;
  t_apartment.multithreaded = multithreaded;
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_apartment.count > 0) --t_apartment.count;
}

HRESULT CoInitializeSecurity(PVOID, LONG, PVOID, PVOID, DWORD, DWORD, PVOID, DWORD, PVOID) {
  if (t_apartment.count == 0) return CO_E_NOTINITIALIZED;
  return g_security_set.exchange(true) ? RPC_E_TOO_LATE : S_OK;
}

namespace platform {

bool ComInitialized() { return t_apartment.count > 0; }

}  // namespace platform
