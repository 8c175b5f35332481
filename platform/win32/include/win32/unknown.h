// IUnknown, the base of every COM interface the stand-ins hand out: reference counting and
// interface queries, as COM defines them. Objects are freed by their last Release.
#pragma once

#include "win32/base.h"

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

extern const IID IID_IUnknown;
