// The common part of the stand-ins' COM objects that offer one interface: reference counting
// (the object deletes itself at the last Release) and QueryInterface for IUnknown and that
// interface. Objects are made with `new` and handed out through CreateObject. Reference counts
// are atomic; the rest of an object is for the thread that uses it.
#pragma once

#include <atomic>
#include <utility>

#include "win32/unknwn.h"

namespace platform::com {

template <class Interface, const IID& kInterfaceId>
class SingleInterfaceObject : public Interface {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (!(iid == IID_IUnknown || iid == kInterfaceId)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  SingleInterfaceObject() = default;
  virtual ~SingleInterfaceObject() = default;

 private:
  std::atomic<ULONG> references_{0};
};

// Makes a `T` and queries it for `iid` (the object goes again when that fails).
template <class T, class... Args>
HRESULT CreateObject(REFIID iid, void** object, Args&&... args) {
  if (!object) return E_POINTER;
  T* created = new T(std::forward<Args>(args)...);
  created->AddRef();
  const HRESULT result = created->QueryInterface(iid, object);
  created->Release();
  return result;
}

}  // namespace platform::com
