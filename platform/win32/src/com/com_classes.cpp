// The classes CoCreateInstance can make: registered by the stand-ins that define them.
#include <map>
#include <mutex>
#include <string>

#include "win32/com.h"
#include "win32/system_root.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    // Orders by the three integers, then by the eight Data4 bytes, which compare as unsigned
    // chars, so two GUIDs are the same key when all sixteen bytes match.
    return std::tie(a.Data1, a.Data2, a.Data3) < std::tie(b.Data1, b.Data2, b.Data3) ||
           (std::tie(a.Data1, a.Data2, a.Data3) == std::tie(b.Data1, b.Data2, b.Data3) &&
            std::char_traits<char>::compare(reinterpret_cast<const char*>(a.Data4), reinterpret_cast<const char*>(b.Data4), 8) < 0);
  }
};

struct ClassEntry {
  std::string name;
  platform::com::ClassFactory factory;
};

std::mutex& ClassesMutex() {
  // Allocated once and never deleted, so the lock and the map below outlast static destructors
  // that might still create or register a class.
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::map<CLSID, ClassEntry, GuidLess>& Classes() {
  static auto* classes = new std::map<CLSID, ClassEntry, GuidLess>;
  return *classes;
}

// Whether the machine description takes the class away.
bool Unregistered(const std::string& name) {
  // A local copy, so the iterators below stay valid while the list is read.
  const auto machine = platform::SystemRoot::Get().Machine();
  const auto it = machine.find("com_classes_unregistered");
  if (it == machine.end() || !it->is_array()) return false;
  for (const auto& entry : *it)
    if (entry.is_string() && entry.get<std::string>() == name) return true;
  return false;
}

}  // namespace

namespace platform::com {

void RegisterClassObject(const CLSID& clsid, const char* name, ClassFactory factory) {
  std::lock_guard lock(ClassesMutex());
  // Registering a CLSID again replaces its entry.
  Classes()[clsid] = ClassEntry{name, factory};
}

}  // namespace platform::com

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!platform::ComInitialized()) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  // Copied out under the lock, since the factory runs after it is released; std::mutex is not
  // recursive, so a factory that came back to CoCreateInstance would otherwise deadlock.
  ClassEntry entry;
  {
    std::lock_guard lock(ClassesMutex());
    const auto it = Classes().find(clsid);
    if (it == Classes().end() || !(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    entry = it->second;
  }
  if (Unregistered(entry.name)) return REGDB_E_CLASSNOTREG;
  return entry.factory(iid, object);
}
