// WMI as the installer calls it: CoCreateInstance(CLSID_WbemLocator) gives an IWbemLocator;
// ConnectServer opens a namespace ("ROOT\CIMV2", "ROOT\SecurityCenter2"); ExecQuery runs a WQL
// "SELECT <properties or *> FROM <class>" and hands back a forward-only enumerator of class
// objects whose properties are read with Get. The classes come from platform::wmi (the
// machine description's "wmi" object, else the host). Every object is owned by its caller's
// reference; any thread inside a COM apartment.
#pragma once

#include "win32/com.h"
#include "win32/oleauto.h"
#include "win32/unknwn.h"

using CIMTYPE = LONG;
inline constexpr CIMTYPE CIM_EMPTY = 0;
inline constexpr CIMTYPE CIM_SINT32 = 3;
inline constexpr CIMTYPE CIM_STRING = 8;
inline constexpr CIMTYPE CIM_BOOLEAN = 11;
inline constexpr CIMTYPE CIM_UINT32 = 19;

inline constexpr HRESULT WBEM_S_NO_ERROR = 0;
inline constexpr HRESULT WBEM_S_FALSE = 1;
inline constexpr HRESULT WBEM_E_FAILED = static_cast<HRESULT>(0x80041001u);
inline constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002u);
inline constexpr HRESULT WBEM_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80041008u);
inline constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100Eu);
inline constexpr HRESULT WBEM_E_INVALID_CLASS = static_cast<HRESULT>(0x80041010u);
inline constexpr HRESULT WBEM_E_INVALID_QUERY = static_cast<HRESULT>(0x80041017u);
inline constexpr HRESULT WBEM_E_INVALID_QUERY_TYPE = static_cast<HRESULT>(0x80041018u);

inline constexpr LONG WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
inline constexpr LONG WBEM_FLAG_FORWARD_ONLY = 0x20;
inline constexpr LONG WBEM_INFINITE = -1;

struct IWbemContext;

struct IWbemClassObject : IUnknown {
  // The property's value (VT_BSTR, VT_I4, VT_BOOL or VT_NULL), its CIM type and flavour (0).
  virtual HRESULT Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) = 0;
};

struct IEnumWbemClassObject : IUnknown {
  // Up to `count` next objects: WBEM_S_NO_ERROR when all came, WBEM_S_FALSE when fewer.
  virtual HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;
};

struct IWbemServices : IUnknown {
  virtual HRESULT ExecQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext* context,
                            IEnumWbemClassObject** result) = 0;
};

struct IWbemLocator : IUnknown {
  virtual HRESULT ConnectServer(const BSTR network_resource, const BSTR user, const BSTR password, const BSTR locale,
                                LONG security_flags, const BSTR authority, IWbemContext* context,
                                IWbemServices** services) = 0;
};

extern const CLSID CLSID_WbemLocator;
extern const IID IID_IWbemLocator;
extern const IID IID_IWbemServices;
extern const IID IID_IEnumWbemClassObject;
extern const IID IID_IWbemClassObject;
