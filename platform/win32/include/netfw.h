// <netfw.h>: Windows Firewall's COM objects over the rules the system root's registry keeps where
// Windows keeps them (HKLM "SYSTEM\CurrentControlSet\Services\SharedAccess\Parameters
// \FirewallPolicy\FirewallRules": one REG_SZ value per rule, named by the rule's id, holding the
// rule in Windows' text form "v2.30|Action=Allow|Active=TRUE|Dir=In|App=...|Name=...|").
// A rule made with CoCreateInstance(CLSID_NetFwRule) lives in memory until INetFwRules::Add
// stores it; a rule from INetFwRules::Item writes every change through to the registry. Rules
// are found by name (exact text); Remove takes every rule of that name. Objects are created on
// a thread in a COM apartment and used from that thread. Writes need an elevated machine, as on
// Windows (E_ACCESSDENIED otherwise). Declared beside the other Windows headers; the objects are
// in platform/firewall (library platform_firewall).
#pragma once

#include <oleauto.h>
#include <unknwn.h>
#include <windows.h>

enum NET_FW_ACTION { NET_FW_ACTION_BLOCK = 0, NET_FW_ACTION_ALLOW = 1, NET_FW_ACTION_MAX = 2 };

enum NET_FW_PROFILE_TYPE2 {
  NET_FW_PROFILE2_DOMAIN = 0x1,
  NET_FW_PROFILE2_PRIVATE = 0x2,
  NET_FW_PROFILE2_PUBLIC = 0x4,
  NET_FW_PROFILE2_ALL = 0x7FFFFFFF,
};

struct INetFwRule : IUnknown {
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_ApplicationName(BSTR* application) = 0;
  virtual HRESULT put_ApplicationName(BSTR application) = 0;
  virtual HRESULT get_Action(NET_FW_ACTION* action) = 0;
  virtual HRESULT put_Action(NET_FW_ACTION action) = 0;
  virtual HRESULT get_Profiles(LONG* profiles) = 0;
  virtual HRESULT put_Profiles(LONG profiles) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;

 protected:
  ~INetFwRule() = default;
};

struct INetFwRules : IUnknown {
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT Add(INetFwRule* rule) = 0;
  virtual HRESULT Remove(BSTR name) = 0;
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when no rule has that name.
  virtual HRESULT Item(BSTR name, INetFwRule** rule) = 0;

 protected:
  ~INetFwRules() = default;
};

struct INetFwPolicy2 : IUnknown {
  virtual HRESULT get_Rules(INetFwRules** rules) = 0;

 protected:
  ~INetFwPolicy2() = default;
};

extern const CLSID CLSID_NetFwPolicy2;
extern const CLSID CLSID_NetFwRule;
extern const IID IID_INetFwPolicy2;
extern const IID IID_INetFwRules;
extern const IID IID_INetFwRule;
