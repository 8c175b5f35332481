// COM apartments: CoInitializeEx/CoUninitialize keep a per-thread count and apartment model as
// Windows does (S_OK for the first call, S_FALSE for another of the same model, and
// RPC_E_CHANGED_MODE for a different model, which is not counted). COM object stand-ins can
// ask platform::ComInitialized whether the calling thread may create them. Process-wide security is
// set once (CoInitializeSecurity). Each thread sees only its own apartment. Also the COM
// library's GUID maker, task memory and proxy security; objects and automation types are in
// win32/unknwn.h and win32/oleauto.h.
#pragma once

#include "win32/base.h"
#include "win32/oleauto.h"
#include "win32/unknwn.h"

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT RPC_E_TOO_LATE = static_cast<HRESULT>(0x80010119u);

inline constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
inline constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
inline constexpr DWORD EOAC_NONE = 0;
inline constexpr DWORD RPC_C_AUTHN_WINNT = 10;
inline constexpr DWORD RPC_C_AUTHZ_NONE = 0;

HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init);
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();
// Only the process-wide defaults the installer asks for are kept; the first call wins and every
// later one gets RPC_E_TOO_LATE.
HRESULT CoInitializeSecurity(PVOID security_descriptor, LONG auth_service_count, PVOID auth_services,
                             PVOID reserved1, DWORD authentication_level, DWORD impersonation_level,
                             PVOID auth_list, DWORD capabilities, PVOID reserved3);

// Sets the security of calls through a proxy; objects here are all in-process, so it only
// checks its argument.
HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authn_service, DWORD authz_service, OLECHAR* principal_name,
                          DWORD authn_level, DWORD imp_level, PVOID auth_info, DWORD capabilities);

// A new random (version 4) GUID from the system's random source.
HRESULT CoCreateGuid(GUID* guid);

// COM task memory: what the shell hands out (item lists, strings) is freed with CoTaskMemFree.
LPVOID CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(LPVOID memory);

namespace platform {

// Whether the calling thread is in a COM apartment.
bool ComInitialized();

}  // namespace platform
