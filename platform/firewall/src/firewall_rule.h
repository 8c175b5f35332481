// The rule object (INetFwRule) over a RuleText. Made by CoCreateInstance it is a rule in memory;
// once stored (INetFwRules::Add) or found (INetFwRules::Item) it is bound to its registry value
// and every change is written through (and refused, unchanged, when the write fails). For the
// thread that holds it.
#pragma once

#include <netfw.h>

#include <optional>
#include <string>

#include "rule_text.h"
#include "win32/com_object.h"

namespace firewall {

class FirewallRule final : public platform::com::SingleInterfaceObject<INetFwRule, IID_INetFwRule> {
 public:
  FirewallRule() : rule_(RuleText::New()) {}
  FirewallRule(std::wstring id, RuleText rule) : id_(std::move(id)), rule_(std::move(rule)) {}

  HRESULT get_Name(BSTR* name) override { return GetText(L"Name", name); }
  HRESULT put_Name(BSTR name) override;
  HRESULT get_ApplicationName(BSTR* application) override { return GetText(L"App", application); }
  HRESULT put_ApplicationName(BSTR application) override;
  HRESULT get_Action(NET_FW_ACTION* action) override;
  HRESULT put_Action(NET_FW_ACTION action) override;
  HRESULT get_Profiles(LONG* profiles) override;
  HRESULT put_Profiles(LONG profiles) override;
  HRESULT get_Enabled(VARIANT_BOOL* enabled) override;
  HRESULT put_Enabled(VARIANT_BOOL enabled) override;

  const RuleText& Text() const { return rule_; }
  bool Stored() const { return !id_.empty(); }
  void Bind(std::wstring id) { id_ = std::move(id); }

 private:
  HRESULT GetText(const std::wstring& key, BSTR* value) const;
  // Sets the values of `key` (none removes them), writing through when bound.
  HRESULT Change(const std::wstring& key, const std::vector<std::wstring>& values);

  std::wstring id_;  // empty until stored
  RuleText rule_;
};

}  // namespace firewall
