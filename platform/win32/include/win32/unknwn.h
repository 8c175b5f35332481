// COM objects: IUnknown, interface and class ids, and CoCreateInstance over a table of the
// classes this platform offers. A stand-in class registers its factory under its CLSID
// (platform::com::RegisterClass) from the translation unit that defines the CLSID constant, so
// a program that names the CLSID links the class. Objects are reference counted as in COM and
// created only on threads inside an apartment. A machine description that lists a CLSID in
// "com_classes_unregistered" ("{XXXXXXXX-...}") has no such class (REGDB_E_CLASSNOTREG). Thread-safe.
#pragma once

#include <cstring>
#include <functional>

#include "win32/base.h"

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_ALL = 0x17;

inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

extern const IID IID_IUnknown;

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD class_context, REFIID riid, LPVOID* object);

namespace platform::com {

// Makes a new object of a class and hands out `riid` on it (QueryInterface's result).
using ClassFactory = std::function<HRESULT(REFIID riid, void** object)>;

// Registers a class; returns true so that it can initialise a namespace-scope constant.
bool RegisterClass(REFCLSID clsid, ClassFactory factory);

}  // namespace platform::com
