// The firewall policy (INetFwPolicy2) and its rule collection (INetFwRules) over the rules in
// the registry; the classes CoCreateInstance makes.
#include "firewall_rule.h"
#include "rule_store.h"
#include "win32/com.h"

const CLSID CLSID_NetFwPolicy2 = {0xE2B3C97F, 0x6AE1, 0x41AC, {0x81, 0x7A, 0xF6, 0xF9, 0x21, 0x66, 0xD7, 0xDD}};
const CLSID CLSID_NetFwRule = {0x2C5BC43E, 0x3369, 0x4C33, {0xAB, 0x0C, 0xBE, 0x94, 0x69, 0x67, 0x7A, 0xF4}};
const IID IID_INetFwPolicy2 = {0x98325047, 0xC671, 0x4174, {0x8D, 0x81, 0xDE, 0xFC, 0xD3, 0xF0, 0x31, 0x86}};
const IID IID_INetFwRules = {0x9C4C6277, 0x5027, 0x441E, {0xAF, 0xAE, 0xCA, 0x1F, 0x54, 0x2D, 0xA0, 0x09}};
const IID IID_INetFwRule = {0xAF230D27, 0xBABA, 0x4E42, {0xAC, 0xED, 0xF5, 0x24, 0xF2, 0x2C, 0xFC, 0xE2}};

namespace firewall {
namespace {

// Holds no rules itself: each call reads the registry again, so a count or lookup reflects what is
// stored at that moment. Names need not be unique. Rules are told apart by their ids, Item returns
// the first match in enumeration order and Remove deletes every match.
class FirewallRules final : public platform::com::SingleInterfaceObject<INetFwRules, IID_INetFwRules> {
 public:
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(ReadRules().size());
    return S_OK;
  }

  // Stores the rule under a fresh id, so adding a second rule with an existing name makes another
  // value instead of replacing the first.
  HRESULT Add(INetFwRule* rule) override {
    auto* ours = dynamic_cast<FirewallRule*>(rule);
    // The cast gives null both for a null argument and for another implementation of INetFwRule,
    // whose text could not be read here. A newly created rule has no Name field, so put_Name must
    // come first.
    if (!ours || !ours->Text().Get(L"Name")) return E_INVALIDARG;
    if (ours->Stored()) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    const std::wstring id = NewRuleId();
    const HRESULT result = WriteRule(id, ours->Text(), true);
    // Binding waits for the write to succeed. After a failure the object is still an unstored
    // rule, and Add can be called on it again.
    if (SUCCEEDED(result)) ours->Bind(id);
    return result;
  }

  // Succeeds when no rule has the name. The first failed deletion ends the loop, and rules deleted
  // before it stay deleted.
  HRESULT Remove(BSTR name) override {
    if (!name) return E_INVALIDARG;
    for (const auto& stored : ReadRules())
      if (stored.rule.Get(L"Name") == std::wstring(name))
        if (const HRESULT result = DeleteRule(stored.id); FAILED(result)) return result;
    return S_OK;
  }

  HRESULT Item(BSTR name, INetFwRule** rule) override {
    // The output is cleared before the name is checked, so a caller finds null after a null name
    // or a failed search.
    if (!rule) return E_POINTER;
    *rule = nullptr;
    if (!name) return E_INVALIDARG;
    // The list is a temporary that lives as long as the loop, so the match's id and text can be
    // moved into the new object, which is thereby bound from the start.
    for (auto& stored : ReadRules())
      if (stored.rule.Get(L"Name") == std::wstring(name))
        return platform::com::CreateObject<FirewallRule>(IID_INetFwRule, reinterpret_cast<void**>(rule),
                                                         std::move(stored.id), std::move(stored.rule));
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
};

class FirewallPolicy final : public platform::com::SingleInterfaceObject<INetFwPolicy2, IID_INetFwPolicy2> {
 public:
  HRESULT get_Rules(INetFwRules** rules) override {
    if (!rules) return E_POINTER;
    return platform::com::CreateObject<FirewallRules>(IID_INetFwRules, reinterpret_cast<void**>(rules));
  }
};

HRESULT CreatePolicy(REFIID iid, void** object) { return platform::com::CreateObject<FirewallPolicy>(iid, object); }
HRESULT CreateRule(REFIID iid, void** object) { return platform::com::CreateObject<FirewallRule>(iid, object); }

// Runs during static initialisation. The second class is registered only if registering the first
// returned true.
const bool registered = platform::com::RegisterClass(CLSID_NetFwPolicy2, &CreatePolicy) &&
                        platform::com::RegisterClass(CLSID_NetFwRule, &CreateRule);

}  // namespace
}  // namespace firewall
