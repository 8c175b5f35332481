// Firewall rules through the COM objects as the installer uses them, stored as Windows stores
// them (reg.exe reads them back), and the failures COM and the registry can give.
#include <netfw.h>
#include <objbase.h>
#include <windows.h>

#include <regex>

#include "fixtures/child_process.h"
#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

// Drives the firewall policy, rule collection and rule interfaces and checks the outcome from two
// sides: the COM getters and the text reg.exe prints for the rules key. Rules opens the
// collection, AddRule builds on it to store a rule, and Seed writes raw values under the key
// without COM. SetUp must have opened COM before any of them runs, and the holders in a test body
// let go of their objects before TearDown closes it.
const std::wstring kRulesKey =
    L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules";

// Owns a COM pointer.
template <class T>
struct Com {
  // Public so that typed out parameters, as in get_Rules and Item, can fill it through &p. Filling
  // it does not release a pointer already held.
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  // For CoCreateInstance, which takes an untyped pointer. The cast checks nothing, so the IID
  // passed along must be the one for T.
  void** out() { return reinterpret_cast<void**>(&p); }
};

// A temporary Bstr lives until the end of the full expression, so Bstr(name).text stays valid
// during the call it is passed to and is freed right after.
struct Bstr {
  BSTR text;
  explicit Bstr(const wchar_t* value) : text(SysAllocString(value)) {}
  ~Bstr() { SysFreeString(text); }
};

class FirewallTest : public fixtures::RootTest {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }

  // Takes the holder by reference, since a copy would release the same pointer again. The policy
  // object is released on return; the caller keeps its own reference to the collection.
  HRESULT Rules(Com<INetFwRules>& rules) {
    Com<INetFwPolicy2> policy;
    const HRESULT result = CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2, policy.out());
    return FAILED(result) ? result : policy->get_Rules(&rules.p);
  }

  // Adds an enabled allowing rule for every profile, as the installer makes one.
  HRESULT AddRule(const wchar_t* name, const wchar_t* application) {
    Com<INetFwRules> rules;
    Com<INetFwRule> rule;
    if (HRESULT result = Rules(rules); FAILED(result)) return result;
    if (HRESULT result = CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule, rule.out());
        FAILED(result))
      return result;
    // The setters' results are not looked at: a failure shows only through the two creations or
    // Add. No direction is set either, and such a rule is expected to be stored with Dir=In.
    rule->put_Name(Bstr(name).text);
    rule->put_ApplicationName(Bstr(application).text);
    rule->put_Action(NET_FW_ACTION_ALLOW);
    rule->put_Profiles(NET_FW_PROFILE2_ALL);
    rule->put_Enabled(VARIANT_TRUE);
    return rules->Add(rule.p);
  }

  // Writes one value named id, creating the key if no rule has been added yet.
  void Seed(const std::wstring& id, const std::wstring& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRulesKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
    // The size is in bytes and counts the terminator: "not a rule" has 10 characters, so 11 *
    // sizeof(wchar_t) is passed.
    RegSetValueExW(key, id.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }

  // What reg.exe shows of the rules key.
  static std::string RegQuery() {
    fixtures::ChildProcess reg({(fixtures::BuildDir() / "platform/tools/reg.exe").string(), "query",
                                "HKLM\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules"});
    reg.CloseInput();
    // Read before waiting: a child blocked on a full output pipe would not exit.
    std::string output = reg.ReadToEnd();
    reg.Wait(30000);
    return output;
  }
};

TEST_F(FirewallTest, AddedRuleIsStoredInWindowsForm) {
  Com<INetFwRules> rules;
  ASSERT_EQ(Rules(rules), S_OK);
  Com<INetFwRule> missing;
  EXPECT_EQ(rules->Item(Bstr(L"Corvane Installer").text, &missing.p), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

  ASSERT_EQ(AddRule(L"Corvane Installer", L"Z:\\opt\\Corvane Installer.exe"), S_OK);
  const std::string shown = RegQuery();
  // The value name is a fresh GUID, hence a pattern. App follows Dir directly: a rule for all
  // profiles has no Profile field, yet get_Profiles below still gives NET_FW_PROFILE2_ALL.
  EXPECT_TRUE(std::regex_search(
      shown, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}\s+REG_SZ\s+)"
                        R"(v2\.30\|Action=Allow\|Active=TRUE\|Dir=In\|App=Z:\\opt\\Corvane Installer\.exe\|Name=Corvane Installer\|)")))
      << shown;

  Com<INetFwRule> found;
  ASSERT_EQ(rules->Item(Bstr(L"Corvane Installer").text, &found.p), S_OK);
  BSTR application = nullptr;
  ASSERT_EQ(found->get_ApplicationName(&application), S_OK);
  EXPECT_STREQ(application, L"Z:\\opt\\Corvane Installer.exe");
  // The getter hands over a string that the caller must free.
  SysFreeString(application);
  // Both start at values other than the expected ones, so a getter that writes nothing fails the
  // test.
  LONG profiles = 0;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  found->get_Profiles(&profiles);
  found->get_Enabled(&enabled);
  EXPECT_EQ(profiles, NET_FW_PROFILE2_ALL);
  EXPECT_EQ(enabled, VARIANT_TRUE);
}

TEST_F(FirewallTest, FoundRuleWritesChangesThroughAndKeepsOtherFields) {
  // The version differs from the v2.30 that Add writes, and no setter here touches Desc, so a
  // value rebuilt from scratch instead of edited would show.
  Seed(L"{RULE-1}", L"v2.31|Action=Allow|Active=FALSE|Dir=In|Profile=Private|App=C:\\old.exe|Name=Corvane Installer|Desc=kept|");
  Com<INetFwRules> rules;
  ASSERT_EQ(Rules(rules), S_OK);
  Com<INetFwRule> rule;
  ASSERT_EQ(rules->Item(Bstr(L"Corvane Installer").text, &rule.p), S_OK);
  LONG profiles = 0;
  rule->get_Profiles(&profiles);
  EXPECT_EQ(profiles, NET_FW_PROFILE2_PRIVATE);

  EXPECT_EQ(rule->put_ApplicationName(Bstr(L"C:\\new.exe").text), S_OK);
  EXPECT_EQ(rule->put_Enabled(VARIANT_TRUE), S_OK);
  EXPECT_EQ(rule->put_Profiles(NET_FW_PROFILE2_DOMAIN | NET_FW_PROFILE2_PUBLIC), S_OK);
  // Nothing calls Add: each setter on a rule from Item reaches the registry by itself. The two-bit
  // mask becomes two Profile fields where the single one stood.
  EXPECT_NE(RegQuery().find("{RULE-1}    REG_SZ    v2.31|Action=Allow|Active=TRUE|Dir=In|Profile=Domain|Profile=Public|"
                            "App=C:\\new.exe|Name=Corvane Installer|Desc=kept|"),
            std::string::npos)
      << RegQuery();
  LONG count = 0;
  rules->get_Count(&count);
  // Still one rule, so the changes went into {RULE-1} and not into a second value.
  EXPECT_EQ(count, 1);
}

TEST_F(FirewallTest, RemoveTakesEveryRuleOfTheNameAndSkipsMalformedValues) {
  ASSERT_EQ(AddRule(L"Corvane Installer", L"C:\\a.exe"), S_OK);
  ASSERT_EQ(AddRule(L"Corvane Installer", L"C:\\b.exe"), S_OK);
  ASSERT_EQ(AddRule(L"Other", L"C:\\c.exe"), S_OK);
  Seed(L"garbage", L"not a rule");
  Com<INetFwRules> rules;
  ASSERT_EQ(Rules(rules), S_OK);
  LONG count = 0;
  rules->get_Count(&count);
  // Four values are under the key, but the seeded one does not parse as a rule and is not counted.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(rules->Remove(Bstr(L"Corvane Installer").text), S_OK);
  EXPECT_EQ(rules->Remove(Bstr(L"Corvane Installer").text), S_OK);  // none left: no error
  rules->get_Count(&count);
  EXPECT_EQ(count, 1);
  Com<INetFwRule> other;
  EXPECT_EQ(rules->Item(Bstr(L"Other").text, &other.p), S_OK);
}

TEST_F(FirewallTest, Failures) {
  Com<INetFwRule> rule;
  ASSERT_EQ(CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule, rule.out()), S_OK);
  // The bar separates fields in the stored text, so a name holding one could not be read back.
  EXPECT_EQ(rule->put_Name(Bstr(L"a|b").text), E_INVALIDARG);
  EXPECT_EQ(rule->put_Profiles(0), E_INVALIDARG);
  Com<INetFwRules> rules;
  ASSERT_EQ(Rules(rules), S_OK);
  // The refused put_Name left the rule without a name.
  EXPECT_EQ(rules->Add(rule.p), E_INVALIDARG);  // a rule needs a name

  platform::SystemRoot::Get().PatchMachine({{"elevated", false}});
  EXPECT_EQ(AddRule(L"Corvane Installer", L"C:\\a.exe"), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  // The class id is that of NetFwPolicy2, the first object Rules creates.
  platform::SystemRoot::Get().PatchMachine({{"com_classes_unregistered", {"{E2B3C97F-6AE1-41AC-817A-F6F92166D7DD}"}}});
  // Creation fails before get_Rules can write to the holder, so the collection already in it stays
  // and is released once.
  EXPECT_EQ(Rules(rules), REGDB_E_CLASSNOTREG);
}

}  // namespace
