// The security-software probe over described Security Center products, and the Wi-Fi name over
// described wireless interfaces.
#include "common/config/registry_helper.h"
#include "common/probes/security_software.h"
#include "common/probes/wifi_helper.h"
#include "probe_test.h"

namespace {

// Follows antivirus product names from the described WMI namespace to a sum stored in the
// registry, and wireless interfaces to a single network name. Detection queries the products, adds
// up their codes and writes SecuritySoftwareType; the reader returns what is stored and does not
// detect. The query's COM security and the reader's cached value both last for the whole process,
// so the order of calls within a process matters.
nlohmann::json Products(const std::vector<std::string>& names) {
  nlohmann::json objects = nlohmann::json::array();
  for (const auto& name : names) objects.push_back({{"displayName", name}});
  return {{"ROOT\\SecurityCenter2", {{"AntiVirusProduct", objects}}}};
}

std::int64_t StoredType() {
  return static_cast<std::int64_t>(
      registry::ReadQword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvex\\Corvane", L"SecuritySoftwareType", 77));
}

TEST(SecuritySoftwareSumTest, EachSuiteCountsOnce) {
  using security_software::SumProductCodes;
  EXPECT_EQ(SumProductCodes({}), 0);
  // Two products of one suite add its code once.
  EXPECT_EQ(SumProductCodes({L"Pavrin Antivirus", L"Pavrin Firewall"}), 1);
  EXPECT_EQ(SumProductCodes({L"Windows Defender"}), 0);
  // The codes are separate decimal digits: 1 for Pavrin, 10 for Sestrel and 10000 for the third
  // name make 10011.
  EXPECT_EQ(SumProductCodes({L"Pavrin", L"Sestrel Total", L"火绒安全软件"}), 10011);
  EXPECT_EQ(SumProductCodes({L"金山毒霸", L"瑞星杀毒软件"}), 1100);
  EXPECT_EQ(SumProductCodes({L"pavrin"}), 0);  // case-sensitive
  EXPECT_EQ(SumProductCodes({L"Pavrin Sestrel"}), 1);  // a name counts for its first row only
}

TEST_F(ProbeTest, DetectionStoresTheSumOfRegisteredProducts) {
  Describe({{"wmi", Products({"Sestrel Security", "Defender", "火绒"})}});
  EXPECT_EQ(security_software::QueryAntiVirusProducts(),
            (std::vector<std::wstring>{L"Sestrel Security", L"Defender", L"火绒"}));
  EXPECT_EQ(StoredType(), 77);
  // The process-wide COM security is set once: a second query in this process finds nothing.
  security_software::DetectSecuritySoftwareType();
  // The 0 replaces the 77 read above: detection writes its sum even when it finds no product.
  EXPECT_EQ(StoredType(), 0);
}

TEST_F(ProbeTest, DetectionWithoutSecurityCenterStoresZero) {
  // Here the whole namespace is absent, not just the products, and 0 is still stored.
  Describe({{"wmi", {{"ROOT\\SecurityCenter2", nullptr}}}});
  security_software::DetectSecuritySoftwareType();
  EXPECT_EQ(StoredType(), 0);
}

TEST_F(ProbeTest, DetectionStoresTheSum) {
  Describe({{"wmi", Products({"Sestrel Security", "Pavrin", "Pavrin 2"})}});
  security_software::DetectSecuritySoftwareType();
  // 10 for Sestrel plus 1 for Pavrin; "Pavrin 2" adds nothing more.
  EXPECT_EQ(StoredType(), 11);
}

TEST_F(ProbeTest, InstallerOnlyReadsTheStoredType) {
  Describe({{"wmi", Products({"Pavrin"})}});
  EXPECT_EQ(security_software::GetSecuritySoftwareType(), 0);  // nothing stored, not cached
  EXPECT_EQ(StoredType(), 77);                                   // and no detection here
  registry::WriteQword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvex\\Corvane", L"SecuritySoftwareType", 10100);
  EXPECT_EQ(security_software::GetSecuritySoftwareType(), 10100);
  registry::WriteQword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvex\\Corvane", L"SecuritySoftwareType", 1);
  EXPECT_EQ(security_software::GetSecuritySoftwareType(), 10100);  // cached for the process
}

TEST_F(ProbeTest, WifiNameOnDescribedAdapters) {
  // In the WLAN API state 1 means connected and 4 disconnected; an entry without a state counts as
  // connected here. A later connected adapter replaces an earlier name, while a disconnected one
  // or a failed query leaves it: "A" stays when the query for "B" fails. Bytes that are not UTF-8
  // become U+FFFD one by one, so c4 e3 ba c3 gives four.
  const struct {
    const char* label;
    nlohmann::json wlan;
    const char* expected;
  } cases[] = {
      {"no WLAN service", {{"service", false}}, ""},
      {"enumeration fails", {{"enum_error", 5}}, ""},
      {"not connected", {{"interfaces", {{{"state", 4}}}}}, ""},
      {"connected", {{"interfaces", {{{"ssid", "Home Net"}}}}}, "Home Net"},
      {"hidden network", {{"interfaces", {{{"ssid", ""}, {"state", 1}}}}}, ""},
      {"two adapters: the last", {{"interfaces", {{{"ssid", "First"}}, {{"state", 4}}, {{"ssid", "Second"}}}}}, "Second"},
      {"query fails on one", {{"interfaces", {{{"ssid", "A"}}, {{"ssid", "B"}, {"query_error", 5}}}}}, "A"},
      {"not UTF-8", {{"interfaces", {{{"ssid_hex", "c4e3bac3"}}}}}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"UTF-8", {{"interfaces", {{{"ssid_hex", "e5aeb6"}}}}}, "家"},
  };
  for (const auto& c : cases) {
    Describe({{"wlan", nullptr}});
    Describe({{"wlan", c.wlan}});
    EXPECT_EQ(WifiSsidParam(), c.expected) << c.label;
  }
}

TEST_F(ProbeTest, WifiRecordOwnsWhatItOpened) {
  Describe({{"wlan", {{"interfaces", {{{"ssid", "Home"}}}}}}});
  WifiSsidResult result = WifiSsid();
  EXPECT_EQ(result.ssid, "Home");
  EXPECT_NE(result.client, nullptr);
  // Stops the test here on null, because the next check reads through the pointer.
  ASSERT_NE(result.connection, nullptr);
  // An SSID carries its length and no terminator: "Home" is 4 bytes.
  EXPECT_EQ(result.connection->wlanAssociationAttributes.dot11Ssid.uSSIDLength, 4u);
  Describe({{"wlan", {{"service", false}}}});
  const WifiSsidResult closed = WifiSsid();
  // When the service cannot be opened, the record comes back with null pointers, so it owns
  // nothing.
  EXPECT_EQ(closed.client, nullptr);
  EXPECT_EQ(closed.interfaces, nullptr);
}

}  // namespace
