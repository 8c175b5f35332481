// The common part of the stand-ins' COM objects: reference counting (the object deletes itself
// at the last Release) and QueryInterface for IUnknown (answered by the first interface) and each
// interface offered. Objects are made with `new` and handed out through CreateObject. Reference
// counts are atomic; the rest of an object is for the thread that uses it.
#pragma once

#include <atomic>
#include <utility>

#include "win32/unknwn.h"

namespace platform::com {

// An interface an object offers, and its IID.
template <class Interface, const IID& kInterfaceId>
struct Offer {
  using Type = Interface;
  static const IID& Id() { return kInterfaceId; }
};

template <class First, class... Rest>
class Object : public First::Type, public Rest::Type... {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown) *object = static_cast<typename First::Type*>(this);
    else if (!(Answer<First>(iid, object) || ... || Answer<Rest>(iid, object))) return E_NOINTERFACE;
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
  Object() = default;
  virtual ~Object() = default;

 private:
  template <class Offered>
  bool Answer(REFIID iid, void** object) {
    if (!(iid == Offered::Id())) return false;
    *object = static_cast<typename Offered::Type*>(this);
    return true;
  }

  std::atomic<ULONG> references_{0};
};

template <class Interface, const IID& kInterfaceId>
using SingleInterfaceObject = Object<Offer<Interface, kInterfaceId>>;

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
