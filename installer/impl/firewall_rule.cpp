/*
 * Keeps one named firewall rule pointed at an application, or removes it, through the firewall's
 * COM objects. The add and remove operations each open a COM scope, fetch the rule collection and
 * look the rule up by name. Adding prefers to repair the rule it finds and falls back to deleting
 * and recreating it. Interface pointers are released by hand before the scope closes.
 */
#include "impl/firewall_rule.h"

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

namespace {

// A BSTR for one call.
class Bstr final {
 public:
  // The temporary lives until the end of the full expression, so get() stays valid for the call it
  // is passed to.
  explicit Bstr(const std::wstring& text) : text_(SysAllocString(text.c_str())) {}
  ~Bstr() { SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return text_; }

 private:
  BSTR text_;
};

// COM for one operation: initialised multithreaded, undone only when this call did it.
class ComScope final {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    // S_FALSE, given when the thread already had this mode, is a success too and needs its own
    // CoUninitialize; RPC_E_CHANGED_MODE took no reference and must not be undone.
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool Usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

template <class T>
void Release(T* pointer) {
  if (pointer) pointer->Release();
}

}  // namespace

INetFwRules* GetFirewallRules() {
  INetFwPolicy2* policy = nullptr;
  if (FAILED(CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2,
                              reinterpret_cast<void**>(&policy))))
    return nullptr;
  INetFwRules* rules = nullptr;
  if (FAILED(policy->get_Rules(&rules))) rules = nullptr;
  // The collection holds a reference of its own, so the policy can go first.
  policy->Release();
  return rules;
}

// Null means either no such rule or a failed lookup; the callers treat both alike.
INetFwRule* FindFirewallRule(INetFwRules* rules, const std::wstring& name) {
  INetFwRule* rule = nullptr;
  if (FAILED(rules->Item(Bstr(name).get(), &rule))) return nullptr;
  return rule;
}

bool RefreshFirewallRule(INetFwRule* rule, const std::wstring& application) {
  BSTR current = nullptr;
  if (FAILED(rule->get_ApplicationName(&current))) return false;
  // Compared before current is freed. The match is exact, so a path differing only in case is
  // written again.
  const bool same = current && application == current;
  SysFreeString(current);
  if (!same && FAILED(rule->put_ApplicationName(Bstr(application).get()))) return false;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  if (FAILED(rule->get_Enabled(&enabled))) return false;
  return enabled != VARIANT_FALSE || SUCCEEDED(rule->put_Enabled(VARIANT_TRUE));
}

void CreateFirewallRule(INetFwRules* rules, const std::wstring& name, const std::wstring& application) {
  INetFwRule* rule = nullptr;
  if (FAILED(CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule,
                              reinterpret_cast<void**>(&rule))))
    return;
  rule->put_Name(Bstr(name).get());
  rule->put_ApplicationName(Bstr(application).get());
  rule->put_Action(NET_FW_ACTION_ALLOW);
  rule->put_Profiles(NET_FW_PROFILE2_ALL);
  rule->put_Enabled(VARIANT_TRUE);
  rules->Add(rule);
  rule->Release();
}

void DeleteFirewallRule(INetFwRules* rules, const std::wstring& name) { rules->Remove(Bstr(name).get()); }

void AddFirewallRule(const std::wstring& name, const std::wstring& application) {
  // Declared first, so it is destroyed after the releases below; no interface may outlive COM.
  const ComScope com;
  if (!com.Usable()) return;
  INetFwRules* rules = GetFirewallRules();
  if (!rules) return;
  INetFwRule* rule = FindFirewallRule(rules, name);
  if (!rule || !RefreshFirewallRule(rule, application)) {
    // Deleting takes the rule out of the collection only; the pointer stays valid until the
    // Release below.
    if (rule) DeleteFirewallRule(rules, name);
    CreateFirewallRule(rules, name, application);
  }
  Release(rule);
  rules->Release();
}

void RemoveFirewallRule(const std::wstring& name) {
  const ComScope com;
  if (!com.Usable()) return;
  INetFwRules* rules = GetFirewallRules();
  if (!rules) return;
  if (INetFwRule* rule = FindFirewallRule(rules, name)) {
    DeleteFirewallRule(rules, name);
    rule->Release();
  }
  rules->Release();
}
