/*
 * Checks how a machine id is computed from the network address, the disk text and the processor
 * brand, and when an id stored in the profile file is used again. The fixture describes one
 * Ethernet adapter and one brand; its tests then change single facts, generate again and compare
 * both the id and the profile's bytes. Other tests go straight to the parts: the choice among
 * adapters, the clean-up of disk strings and the reading of hand-written profiles. The described
 * machine and the CPUID source are shared state outside the generator, so the order of the changes
 * within a test matters.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "common/base/md5.h"
#include "fixtures/scratch_root.h"
#include "report/machine_guid/rx_mac_id.h"
#include "report/machine_guid/seq_id_generator.h"
#include "report/utils/telvar_utils.h"
#include "win32/system_root.h"

namespace {

using RxMacID::CSeqIDGenerator;

// The root's default drive C answers with these identify texts.
const std::string kDiskText = "CV0000000001Corvane Virtual Disk1.0";

void DescribeAdapters(const nlohmann::json& adapters) {
  // The tests count on the new list taking the place of the old one: after an empty array no
  // adapter may be found.
  platform::SystemRoot::Get().PatchMachine({{"network_adapters", adapters}});
}

// MediaSubType/PnpInstanceID for an adapter: class 0 (1, "PCI..."), 1 (2), 2 (1, other).
void SetAdapterClass(const std::wstring& name, int adapter_class) {
  const std::wstring key = L"System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
                           name + L"\\Connection";
  HKEY connection = nullptr;
  // A failed assertion leaves only this helper, not the test that called it.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &connection,
                            nullptr),
            ERROR_SUCCESS);
  const DWORD media = adapter_class == 1 ? 2 : 1;
  const std::wstring pnp = adapter_class == 0 ? L"PCI\\VEN_8086" : L"ROOT\\NET";
  RegSetValueExW(connection, L"MediaSubType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&media), sizeof(media));
  // REG_SZ data is sized in bytes with the terminating null included, so the 8 characters of
  // "ROOT\NET" are written as 9 units.
  RegSetValueExW(connection, L"PnpInstanceID", 0, REG_SZ, reinterpret_cast<const BYTE*>(pnp.c_str()),
                 static_cast<DWORD>((pnp.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(connection);
}

void SetBrand(const std::string& brand) {
  // The brand is captured by value because the source is called long after this function has
  // returned.
  platform::sysinfo::SetCpuidSource([brand](int leaf, int) {
    std::array<int, 4> info{};
    // Leaves 0x80000002 to 0x80000004 become 0 to 2. A lower leaf wraps to a large unsigned
    // number, so the single comparison below turns away both sides and leaves the registers zero.
    const unsigned index = static_cast<unsigned>(leaf) - 0x80000002u;
    if (index < 3) {
      char block[16] = {};
      // Each leaf carries 16 bytes of the brand. "Test CPU @ 3.00GHz" has 18, so the first leaf
      // gives "Test CPU @ 3.00G", the second "Hz" and zeros, the third zeros alone. Anything
      // beyond 48 bytes is dropped.
      if (brand.size() > index * 16) std::memcpy(block, brand.data() + index * 16, std::min<std::size_t>(16, brand.size() - index * 16));
      std::memcpy(info.data(), block, 16);
    }
    return info;
  });
}

std::string ProfileText() {
  // The file is read in binary so that the "\r\n" line ends can be compared exactly.
  const auto path = platform::HostPath(utils::GetAppDataPath() + L"\\Halvex\\telvar\\GlobalMgr.db");
  std::ifstream in(*path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Hex(const CSeqIDGenerator::Guid& guid) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (const auto b : guid) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

class MachineGuidTest : public fixtures::RootTest {
 protected:
  MachineGuidTest() {
    DescribeAdapters({{{"name", "{A1}"}, {"mac", "00-11-22-33-44-55"}, {"type", 6}}});
    SetBrand("Test CPU @ 3.00GHz");
  }
  // An empty source takes the test's brand out again; it would otherwise outlive the fixture.
  ~MachineGuidTest() override { platform::sysinfo::SetCpuidSource({}); }

  static std::string Generate() {
    CSeqIDGenerator::Guid guid{};
    // A new generator is made for each call, so an id that comes back unchanged is not remembered
    // in the object.
    EXPECT_TRUE(CSeqIDGenerator().Generate(guid));
    return Hex(guid);
  }
};

TEST_F(MachineGuidTest, AdapterChoicePrefersBetterClassEthernet) {
  SetAdapterClass(L"{W}", 1);
  SetAdapterClass(L"{E2}", 2);
  SetAdapterClass(L"{E0}", 0);
  SetAdapterClass(L"{W0}", 0);
  struct Case {
    nlohmann::json adapters;
    std::string expected;
  };
  // Types 6 and 71 are the Windows interface types for Ethernet and Wi-Fi. "{U}" gets no registry
  // key above, which is what puts it in class 3.
  const nlohmann::json wifi = {{"name", "{W}"}, {"mac", "0A0000000001"}, {"type", 71}};
  const nlohmann::json eth2 = {{"name", "{E2}"}, {"mac", "0A0000000002"}, {"type", 6}};
  const nlohmann::json eth0 = {{"name", "{E0}"}, {"mac", "0A0000000003"}, {"type", 6}};
  const nlohmann::json wifi0 = {{"name", "{W0}"}, {"mac", "0A0000000004"}, {"type", 71}};
  const nlohmann::json unknown = {{"name", "{U}"}, {"mac", "0A0000000005"}, {"type", 6}};
  // The first adapter is held until a later one is both Ethernet and of a strictly lower class. So
  // wifi (1) stays against eth2 (2), gives way to eth0 (0), but stays against wifi0 (0), which has
  // the better class and the wrong type.
  const std::vector<Case> cases = {
      {{wifi, eth2}, "0a0000000001"},
      {{wifi, eth0}, "0a0000000003"},
      {{wifi, wifi0}, "0a0000000001"},
      {{eth2, eth0}, "0a0000000003"},
      {{unknown, eth2}, "0a0000000002"},  // class 3 (no registry facts) is replaced by class 2
      {{eth0, {{"name", "{E0}"}, {"mac", "0A0000000006"}, {"type", 6}}}, "0a0000000003"},  // equal class: first stays
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    DescribeAdapters(cases[i].adapters);
    RxMacID::MacAddress mac{};
    ASSERT_TRUE(RxMacID::GetAdapterMac(mac)) << i;
    EXPECT_EQ(CSeqIDGenerator::MacToString(mac), cases[i].expected) << i;
  }
  DescribeAdapters(nlohmann::json::array());
  RxMacID::MacAddress mac{};
  EXPECT_FALSE(RxMacID::GetAdapterMac(mac));
  // With no adapter described, GetAdapterMac fails but GetMacAddress still succeeds, so it has a
  // further source for the address.
  EXPECT_TRUE(RxMacID::GetMacAddress(mac));
  EXPECT_EQ(CSeqIDGenerator::MacToString(mac), "1a2b3c4d5e6f");
}

TEST(MachineFacts, DescriptorAndIdentifyStrings) {
  struct Case {
    std::string text;
    bool swap;
    std::string expected;
  };
  // Text made up of whole hex pairs is decoded first: "202057442d31" becomes "  WD-1", swapping
  // each pair gives "  DW1-", and trimming leaves "DW1-". "ABCDE" has an odd length, so it is
  // taken as plain text, and its unpaired "E" is lost in the swap. Without the swap only decoding
  // and trimming apply.
  const std::vector<Case> cases = {
      {"202057442d31", true, "DW1-"},
      {"ABCDE", true, "BADC"},
      {"  Z1X2 ", true, "1Z2X"},
      {"  Samsung SSD  ", false, "Samsung SSD"},
      {"53414d", false, "SAM"},
  };
  for (const auto& c : cases) {
    // Eight filler bytes put the text at offset 8, the offset passed below.
    std::string descriptor(8, '\0');
    descriptor += c.text;
    descriptor += '\0';
    EXPECT_EQ(RxMacID::DescriptorString(descriptor.data(), descriptor.size(), 8, c.swap), c.expected) << c.text;
  }
  // Offset 0 means that there is no string, even though readable text lies there.
  EXPECT_EQ(RxMacID::DescriptorString("abc", 4, 0, false), "");

  std::uint8_t identify[512] = {};
  const std::string serial = "  WD-1234           ";  // 20 bytes, stored byte-swapped per word
  // Words 10 to 19 are bytes 20 to 39. The "W" of the serial goes to byte 23 and the "D" to byte
  // 22, so reading has to swap them back.
  for (std::size_t i = 0; i < serial.size(); i += 2) {
    identify[20 + i] = static_cast<std::uint8_t>(serial[i + 1]);
    identify[20 + i + 1] = static_cast<std::uint8_t>(serial[i]);
  }
  // Unlike DescriptorString, this trims trailing blanks only; the two leading ones stay.
  EXPECT_EQ(RxMacID::IdentifyString(identify, 10, 19), "  WD-1234");
}

TEST_F(MachineGuidTest, FirstRunWritesTheProfileAndLaterRunsReuseIt) {
  // The id is the digest of the address, without separators, followed by the disk text. The brand
  // is stored as config4 but is no part of the id here.
  const std::string expected = CSeqIDGenerator::Md5Hex("001122334455" + kDiskText);
  EXPECT_EQ(Generate(), expected);
  const std::string profile = ProfileText();
  EXPECT_EQ(profile, "[Profile]\r\nconfig1=" + expected + "\r\nconfig2=" + CSeqIDGenerator::Md5Hex("001122334455") +
                         "\r\nconfig3=" + CSeqIDGenerator::Md5Hex(kDiskText) + "\r\nconfig4=" +
                         CSeqIDGenerator::Md5Hex("Test CPU @ 3.00GHz") + "\r\nconfig5=1\r\n");

  // Only the network address changed: disk and processor still match, the id stays.
  DescribeAdapters({{{"name", "{A2}"}, {"mac", "66-77-88-99-AA-BB"}, {"type", 6}}});
  EXPECT_EQ(Generate(), expected);
  EXPECT_EQ(ProfileText(), profile);  // reused, not rewritten

  // Only the processor changed: computed again from the same facts, profile rewritten.
  DescribeAdapters({{{"name", "{A1}"}, {"mac", "00-11-22-33-44-55"}, {"type", 6}}});
  SetBrand("Other CPU");
  // The brand is not in the id, so a recomputed id looks the same as a reused one; the new config4
  // digest checked next is what shows the difference.
  EXPECT_EQ(Generate(), expected);
  EXPECT_NE(ProfileText().find(CSeqIDGenerator::Md5Hex("Other CPU")), std::string::npos);

  // Network address and disk both changed: a new id.
  DescribeAdapters({{{"name", "{A2}"}, {"mac", "66-77-88-99-AA-BB"}, {"type", 6}}});
  platform::SystemRoot::Get().PatchMachine({{"drives", {{{"letter", "C"}, {"serial", "NEW1"}}}}});
  // Only the serial at the front of the disk text was patched; the model and revision after it
  // stay as they were.
  EXPECT_EQ(Generate(), CSeqIDGenerator::Md5Hex("66778899aabbNEW1Corvane Virtual Disk1.0"));
}

TEST_F(MachineGuidTest, ReuseTable) {
  const std::string guid = "00112233445566778899aabbccddeeff";
  // Plain words serve as digests because ReadProfile only compares them with the stored text.
  const CSeqIDGenerator::Digests now{"mac", "disk", "cpu"};
  struct Case {
    const char* name;
    std::string profile;
    CSeqIDGenerator::Known known;
    bool reuse;
    bool legacy;
  };
  const auto profile = [&](const std::string& id, const std::string& mac, const std::string& disk,
                           const std::string& cpu, bool versioned) {
    return "[Profile]\r\nconfig1=" + id + "\r\nconfig2=" + mac + "\r\nconfig3=" + disk + "\r\nconfig4=" + cpu +
           (versioned ? "\r\nconfig5=1\r\n" : "\r\n");
  };
  // Reuse needs a matching cpu, a match of mac or disk, and an id of 32 hex digits, with letter
  // case ignored throughout. A disk known now but stored empty rules reuse out even when mac and
  // cpu match. Without config5 the profile is reported as legacy and its id is not used.
  const std::vector<Case> cases = {
      {"all match", profile(guid, "mac", "disk", "cpu", true), {true, true, true}, true, false},
      {"mac changed", profile(guid, "old", "disk", "cpu", true), {true, true, true}, true, false},
      {"mac and disk changed", profile(guid, "old", "old", "cpu", true), {true, true, true}, false, false},
      {"cpu changed", profile(guid, "mac", "disk", "old", true), {true, true, true}, false, false},
      {"short id", profile(guid.substr(1), "mac", "disk", "cpu", true), {true, true, true}, false, false},
      {"upper-case id", profile("00112233445566778899AABBCCDDEEFF", "MAC", "disk", "CPU", true), {true, true, true},
       true, false},
      {"legacy profile", profile(guid, "mac", "", "cpu", false), {true, false, true}, false, true},
      {"more facts known than stored", profile(guid, "mac", "", "cpu", true), {true, true, true}, false, false},
  };
  const std::wstring path = L"C:\\profile_test.ini";
  for (const auto& c : cases) {
    // CREATE_ALWAYS empties the file left by the previous case, and share mode 0 means the handle
    // must be closed before ReadProfile opens the path.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, c.profile.data(), static_cast<DWORD>(c.profile.size()), &written, nullptr);
    CloseHandle(file);
    CSeqIDGenerator::Digests digests = now;
    // A fact that is not known has an empty digest, the same as the empty config3 in the legacy
    // row.
    if (!c.known.disk) digests.disk.clear();
    bool legacy = false;
    CSeqIDGenerator::Guid read{};
    EXPECT_EQ(CSeqIDGenerator::ReadProfile(path, digests, c.known, legacy, read), c.reuse) << c.name;
    EXPECT_EQ(legacy, c.legacy) << c.name;
    if (c.reuse) {
      EXPECT_EQ(Hex(read), guid) << c.name;
    }
  }
}

TEST_F(MachineGuidTest, LegacyProfileAppendsTheBrand) {
  // With the storage queries failing there is no disk text, so the id has only the address and the
  // brand to draw on.
  platform::SystemRoot::Get().PatchMachine({{"drives", {{{"letter", "C"}, {"storage_queries_fail", true}}}}});
  const std::wstring folder = utils::GetAppDataPath() + L"\\Halvex\\telvar";
  // CreateFileW does not create missing folders, so the path has to exist before the profile is
  // written.
  utils::CreateDirectoryTree(folder.c_str());
  const std::string text = "[Profile]\r\nconfig1=00112233445566778899aabbccddeeff\r\nconfig2=" +
                           CSeqIDGenerator::Md5Hex("001122334455") + "\r\nconfig3=\r\nconfig4=" +
                           CSeqIDGenerator::Md5Hex("Test CPU @ 3.00GHz") + "\r\n";
  HANDLE file = CreateFileW((folder + L"\\GlobalMgr.db").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  // The stored address and brand both match, yet config1 is not returned, because the profile has
  // no config5. A new id is computed and the rewritten profile carries the marker.
  EXPECT_EQ(Generate(), CSeqIDGenerator::Md5Hex("001122334455Test CPU @ 3.00GHz"));
  EXPECT_NE(ProfileText().find("config5=1\r\n"), std::string::npos);
}

}  // namespace
