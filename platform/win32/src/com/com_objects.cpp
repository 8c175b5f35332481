// CoCreateInstance over the table of registered classes, and the automation types.
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>

#include "win32/com.h"
#include "win32/oleauto.h"
#include "win32/system_root.h"
#include "win32/unknwn.h"

namespace {

struct GuidLess {
  // A bytewise order, which on a little-endian machine is not numeric order; the map needs just a
  // consistent one, and the 16 bytes of a GUID have no padding to upset it.
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

std::mutex& ClassesMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<GUID, platform::com::ClassFactory, GuidLess>& Classes() {
  // Never deleted, so a class can still be looked up while static destructors run at exit.
  static auto* classes = new std::map<GUID, platform::com::ClassFactory, GuidLess>;
  return *classes;
}

// Whether the machine description takes the class away ("com_classes_unregistered": a list of
// CLSIDs as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"), as on a machine without that component.
bool Unregistered(REFCLSID clsid) {
  const auto machine = platform::SystemRoot::Get().Machine();
  const auto list = machine.find("com_classes_unregistered");
  if (list == machine.end() || !list->is_array()) return false;
  // The text is 38 characters and a NUL, so 39 of the 40 are used. The hex digits are upper case
  // and the comparison below is exact, so a CLSID listed in lower case does not match.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", clsid.Data1, clsid.Data2,
                clsid.Data3, clsid.Data4[0], clsid.Data4[1], clsid.Data4[2], clsid.Data4[3], clsid.Data4[4],
                clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
  for (const auto& entry : *list)
    if (entry.is_string() && entry.get<std::string>() == text) return true;
  return false;
}

}  // namespace

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD class_context, REFIID riid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!platform::ComInitialized()) return CO_E_NOTINITIALIZED;
  // Copied under the lock and called after its release, so a factory may itself create or register
  // classes without deadlocking on the mutex.
  platform::com::ClassFactory factory;
  {
    std::lock_guard lock(ClassesMutex());
    const auto it = Classes().find(clsid);
    if (it != Classes().end()) factory = it->second;
  }
  // Every class here is an in-process server.
  if (!factory || !(class_context & CLSCTX_INPROC_SERVER) || Unregistered(clsid)) return REGDB_E_CLASSNOTREG;
  return factory(riid, object);
}

namespace platform::com {

bool RegisterClass(REFCLSID clsid, ClassFactory factory) {
  std::lock_guard lock(ClassesMutex());
  // A second registration of a CLSID replaces the first.
  Classes()[clsid] = std::move(factory);
  return true;
}

}  // namespace platform::com

namespace {

// A BSTR is preceded by its length in bytes, as on Windows.
struct BstrBlock {
  UINT bytes;
  OLECHAR text[1];
};

// Steps back from the characters to the start of the allocation, so the text must be a BSTR from
// SysAllocStringLen and not a plain wide string.
BstrBlock* BlockOf(BSTR text) {
  return reinterpret_cast<BstrBlock*>(reinterpret_cast<char*>(text) - offsetof(BstrBlock, text));
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  auto* block = static_cast<BstrBlock*>(std::malloc(offsetof(BstrBlock, text) + (length + 1) * sizeof(OLECHAR)));
  if (!block) return nullptr;
  // Counts bytes without the terminator: "abc" stores 12 where OLECHAR is 4 bytes, and
  // SysStringLen divides that back to 3.
  block->bytes = static_cast<UINT>(length * sizeof(OLECHAR));
  // Copies by length, not up to a NUL, so embedded NULs survive and the source must hold that many
  // characters.
  if (text) std::memcpy(block->text, text, length * sizeof(OLECHAR));
  else std::memset(block->text, 0, length * sizeof(OLECHAR));
  block->text[length] = L'\0';
  return block->text;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

void SysFreeString(BSTR text) {
  if (text) std::free(BlockOf(text));
}

UINT SysStringLen(BSTR text) { return text ? BlockOf(text)->bytes / sizeof(OLECHAR) : 0; }

void VariantInit(VARIANT* variant) {
  if (!variant) return;
  *variant = VARIANT{};
  variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* variant) {
  if (!variant) return E_INVALIDARG;
  switch (variant->vt) {
    case VT_BSTR: SysFreeString(variant->bstrVal); break;
    case VT_EMPTY: case VT_NULL: case VT_I4: case VT_UI4: case VT_BOOL: break;
    // A type whose contents this switch does not know how to release is left as it was, so nothing
    // it holds is lost.
    default: return DISP_E_BADVARTYPE;
  }
  // Back to VT_EMPTY, so a second clear does not free the BSTR twice.
  VariantInit(variant);
  return S_OK;
}

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD, PVOID, DWORD) {
  // Every object here lives in the caller's process: there is no proxy whose security to set.
  return proxy ? S_OK : E_INVALIDARG;
}
