// The report parameters on described machines: the static set, the getters' values at the moment
// of each event and their fallbacks, the SDK settings, and the warm-up's registry writes. Facts
// kept once per process (processor features, graphics facts, Hyper-V) are set before first use.
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"
#include "common/events/report_params.h"
#include "common/base/text_util.h"
#include "fixtures/scratch_root.h"
#include "win32/clock.h"
#include "win32/sysinfo.h"
#include "win32/system_root.h"

namespace {

using Registers = std::array<int, 4>;

// Four characters packed as cpuid returns them in a register, first character in the lowest byte:
// "Genu" becomes 0x756E6547 on a little-endian machine. The array of five holds the terminator
// too, so a literal of another length does not compile.
int Text(const char (&four)[5]) {
  int value = 0;
  std::memcpy(&value, four, 4);
  return value;
}

// Replaces the processor's answers with a table of leaf to registers, in the order EAX, EBX, ECX,
// EDX. The subleaf is ignored, and a leaf that is not in the table reads as four zeros.
void ScriptCpuid(std::map<int, Registers> leaves) {
  // The table is captured by value because the source stays installed after this function returns,
  // until TearDown clears it.
  platform::sysinfo::SetCpuidSource([leaves](int leaf, int) {
    const auto it = leaves.find(leaf);
    return it == leaves.end() ? Registers{} : it->second;
  });
}

class ReportParamsTest : public fixtures::RootTest {
 protected:
  // The registry keys and folders used below are all asked of this one instance, so it is
  // initialised before any test body runs.
  void SetUp() override { MultiInst::GetInstance().Init(L"Corvane"); }
  // As the installer's shutdown does: the threads the parameters started are joined first.
  void TearDown() override {
    param::StopBackgroundWork();
    // The source is shared by the whole process; left in place, this test's processor would show
    // in the next one.
    platform::sysinfo::SetCpuidSource(nullptr);
  }

  static std::wstring ProductKey() { return MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther); }
  static std::wstring ClientKey() { return MultiInst::GetInstance().GetRegistryKey(ComponentType::kStore); }

  // Builds a new map on each call, so a second call after a patch shows the machine as it is then,
  // and with a new session id.
  static std::map<std::string, std::string> Statics() {
    param::Params params;
    param::InitStaticParams(params);
    return params;
  }

  // Every getter's value now, but the identifier's (it asks the identifier library).
  static std::map<std::string, std::string> Values(const param::Getters& getters) {
    std::map<std::string, std::string> values;
    for (const auto& [key, getter] : getters)
      if (key != "n36") values[key] = getter();
    return values;
  }
};

TEST_F(ReportParamsTest, StaticParametersDescribeTheMachineAndTheRun) {
  // Architecture 9 is Windows' number for AMD64, reported as "x64". The installed memory is 16 *
  // 2^20 KiB, which is 16 GiB and is reported as "16".
  platform::SystemRoot::Get().PatchMachine({{"processor_architecture", 9},
                                            {"locale", "zh-CN"},
                                            {"memory", {{"installed_kib", 16ull << 20}}},
                                            {"power", nlohmann::json::object()}});  // a desktop on mains
  registry::WriteString(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"SystemManufacturer", L"Halvex Ltd");
  registry::WriteString(HKEY_LOCAL_MACHINE, ProductKey(), L"InstallSource", L"{\"channel_id\":2800}");

  const auto params = Statics();
  const std::set<std::string> keys = {"architecture",  "biz_id",      "cpu_core_number", "logic_cpu_core_number",
                                      "windows_manufacturer", "locale", "system_type",   "system_version",
                                      "physical_memory", "session_id",  "install_source", "cpu_vendor",
                                      "cpu_model",     "laptop",      "ac_status",       "power_strategy",
                                      "opengl_demo_enable", "image_type"};
  std::set<std::string> got;
  for (const auto& [key, value] : params) got.insert(key);
  // Comparing whole sets fails on a missing parameter and on an unexpected one, so a new parameter
  // has to be added to the list above. The processor's vendor and model are checked only here, by
  // presence, as this test scripts no cpuid.
  EXPECT_EQ(got, keys);
  EXPECT_EQ(params.at("architecture"), "x64");
  EXPECT_EQ(params.at("biz_id"), "Corvane");
  EXPECT_EQ(params.at("windows_manufacturer"), "Halvex Ltd");
  EXPECT_EQ(params.at("locale"), "zh-CN");
  EXPECT_EQ(params.at("system_type"), "windows");
  EXPECT_EQ(params.at("system_version"), "10.0.19045");
  EXPECT_EQ(params.at("physical_memory"), "16");
  // The whole text has to match: a GUID in upper case, without braces.
  EXPECT_TRUE(std::regex_match(params.at("session_id"), std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
  // The id belongs to one set of parameters, not to the process: building a second set gives
  // another.
  EXPECT_NE(Statics().at("session_id"), params.at("session_id"));
  EXPECT_EQ(params.at("install_source"), "{\"channel_id\":2800}");
  EXPECT_EQ(params.at("logic_cpu_core_number"), params.at("cpu_core_number"));
  EXPECT_EQ(params.at("laptop"), "0");
  EXPECT_EQ(params.at("ac_status"), "1");
  EXPECT_EQ(params.at("power_strategy"), "0");
  EXPECT_EQ(params.at("opengl_demo_enable"), "-10240");  // no result stored yet
  EXPECT_EQ(params.at("image_type"), "-1");

  // Only the total is known: 15.8 GiB rounds up; a laptop on mains, a stored demo result and an
  // image file show.
  platform::SystemRoot::Get().PatchMachine({{"memory", {{"installed_kib", false}, {"total_bytes", 16964465869ull}}},
                                            {"power", {{"ac_line_status", 1}, {"battery_flag", 8}}}});
  // Stored as the unsigned 2^64 - 3, and expected back as "-3", so the parameter has to read the
  // number as signed.
  registry::WriteQword(HKEY_LOCAL_MACHINE, MultiInst::GetInstance().GetEnvKey(), L"OpenglDemoResult",
                       static_cast<std::uint64_t>(-3));
  const std::filesystem::path image =
      *platform::HostPath(MultiInst::GetInstance().GetComponentDir(ComponentType::kImage, true));
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // parameters are built. A stream creates no folders: the image folder must exist by now.
  std::ofstream(image / "system.vhd") << "x";
  const auto later = Statics();
  // 16964465869 / 2^30 is about 15.8; cutting off the fraction would give 15.
  EXPECT_EQ(later.at("physical_memory"), "16");
  EXPECT_EQ(later.at("opengl_demo_enable"), "-3");
  EXPECT_EQ(later.at("image_type"), "1");
  // Battery flag 8 means charging, so a battery is present, while the empty power status above
  // counted as a desktop.
  EXPECT_EQ(later.at("laptop"), "1");
  EXPECT_EQ(later.at("ac_status"), "1");
  platform::SystemRoot::Get().PatchMachine({{"power", {{"fail", true}}}});
  EXPECT_EQ(Statics().at("laptop"), "0");  // the values of a status that cannot be read
  // 255 is the line status Windows uses for unknown, which keeps a failed read apart from 0, on
  // battery.
  EXPECT_EQ(Statics().at("ac_status"), "255");
}

TEST_F(ReportParamsTest, GettersGiveTheStateAtTheMomentOfTheEvent) {
  // Kept once per process: set before the first event.
  ScriptCpuid({{0, {1, Text("Genu"), Text("ntel"), Text("ineI")}},
               {1, {0, 0, (1 << 28) | (1 << 25), 0}},  // AVX and AES, no MOVBE
               {7, {0, 1 << 5, 0, 0}}});               // AVX2
  const std::wstring assistant = MultiInst::GetInstance().GetEnvKey() + L"\\GraphicInfo\\CorvaneAssistant.exe";
  const std::wstring dxdiag = MultiInst::GetInstance().GetEnvKey() + L"\\GraphicInfo\\dxdiag.exe";
  registry::WriteString(HKEY_CURRENT_USER, assistant, L"OpenglVendor", L"");
  // Expected below as "AMD": the vendor's text is turned into a short name, not passed on as
  // stored.
  registry::WriteString(HKEY_LOCAL_MACHINE, assistant, L"OpenglVendor", L"ATI Technologies Inc.");
  registry::WriteString(HKEY_CURRENT_USER, assistant, L"OpenglRenderer", L"Radeon RX 580");
  registry::WriteString(HKEY_CURRENT_USER, dxdiag, L"SecondGCRenderer", L"Intel(R) UHD Graphics 630");
  // This count lies under the machine's hive and the renderer names under the user's; the getters
  // have to find both.
  registry::WriteQword(HKEY_LOCAL_MACHINE, dxdiag, L"GraphicCardCount", 3);
  platform::SystemRoot::Get().PatchMachine({{"wlan", {{"service", false}}}});

  param::Getters getters;
  param::InitVolatileParams(getters);
  // This first round also fixes the facts kept once per process, so whatever describes them has to
  // be written above it.
  const auto fresh = Values(getters);
  EXPECT_EQ(fresh.size() + 1, getters.size());  // all but "n36"
  const std::map<std::string, std::string> expected_fresh = {
      {"main_version", "1.0.0.0"}, {"vesk_version", "1.0.0.0"}, {"applet_version", "1.0.0.0"},
      {"corvane_version", "1.0.0.0"}, {"image_version", "1.0.0.0"}, {"client_type", ""},
      {"hyperv_enable", ""}, {"vt_enable", ""}, {"media_channel", "2000"}, {"dpi", "1.00"},
      {"screen_inch", "23.8"}, {"resolution", "1920x1080"}, {"imei", ""}, {"login_openid", ""},
      {"login_type", ""}, {"region", "CN"}, {"graphics_type", "Radeon RX 580"}, {"graphics_vendor", "AMD"},
      {"opengl_version", ""}, {"graphics_driver_version", ""}, {"graphics_card_count", "3"},
      {"second_graphics_type", "Intel(R) UHD Graphics 630"}, {"vdi_disc_type", "0"},
      {"cpu_special_instruction", "111"}, {"security_software_type", "0"}, {"veld40", ""}, {"veld32", ""},
      {"is_system_tray_mode", "-1"}, {"image_boot_count", "0"}, {"virtual_engine_type", "0"},
      {"graphics_driver_publish_date", ""}, {"second_graphics_vendor", ""}, {"second_graphics_driver_version", ""},
      {"second_graphics_driver_publish_date", ""}, {"vdi_disk_bus_type", "11"}, {"wifi", ""}};
  // A key with no getter makes at() throw, which fails the test as well.
  for (const auto& [key, value] : expected_fresh) EXPECT_EQ(fresh.at(key), value) << key;
  // With the loop above, this proves that no getter goes unlisted: a new one needs an expected
  // value here.
  EXPECT_EQ(fresh.size(), expected_fresh.size() + 2);  // and the two checked by form below
  EXPECT_TRUE(std::regex_match(fresh.at("memory_avail_phys"), std::regex("[0-9]+MB")));
  EXPECT_TRUE(std::regex_match(fresh.at("guid"), std::regex("[0-9a-f]{32}")));

  // A number of another type reads as absent; the screen and registry are read again each time.
  const DWORD dword = 1;
  HKEY key = nullptr;
  // Written through the raw API because the value must be a REG_DWORD, where the helper used
  // elsewhere writes a QWORD. The 64-bit view is asked for explicitly.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, ProductKey().c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"HyperVState", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof dword);
  RegCloseKey(key);
  EXPECT_EQ(getters.at("hyperv_enable")(), "");
  // A stored 0 has to come out as "0", unlike a missing value, which gave an empty text in the
  // first round.
  registry::WriteQword(HKEY_LOCAL_MACHINE, ProductKey(), L"VtState", 0);
  // This is 4294969296, whose low 32 bits are 2000. The channel is expected as "2000", the same as
  // before anything was stored, and not as the long number.
  registry::WriteQword(HKEY_LOCAL_MACHINE, ProductKey(), L"ChannelId", (1ull << 32) + 2000);
  registry::WriteQword(HKEY_LOCAL_MACHINE, ProductKey(), L"SecuritySoftwareType", 10011);
  registry::WriteQword(HKEY_CURRENT_USER, ProductKey(), L"ClientType", 4);
  registry::WriteString(HKEY_CURRENT_USER, ProductKey(), L"Version", L"3.1.0.0");
  registry::WriteQword(HKEY_CURRENT_USER, ClientKey(), L"is_system_tray_mode", 1);
  registry::WriteQword(HKEY_CURRENT_USER, ClientKey(), L"VirtualEngineType", static_cast<std::uint64_t>(-1));
  registry::WriteQword(HKEY_CURRENT_USER, MultiInst::GetInstance().GetEnvKey(), L"ImageBootCount", 12);
  // The expected texts follow from these numbers: 120 / 96 gives a scale of "1.25"; the diagonal
  // of 344 by 194 mm is about 394.9 mm, and divided by 25.4 that is "15.5" inches; 8123 * 2^20
  // bytes is "8123MB".
  platform::SystemRoot::Get().PatchMachine(
      {{"display", {{"width", 2560}, {"height", 1440}, {"dpi", 120}, {"width_mm", 344}, {"height_mm", 194}}},
       {"memory", {{"available_bytes", 8123ull << 20}}}});
  const auto changed = Values(getters);
  // The guid is compared with the first round's value: it has to stay the same from event to
  // event, while the rest follows the registry and the machine.
  const std::map<std::string, std::string> expected_changed = {
      {"vt_enable", "0"}, {"media_channel", "2000"}, {"security_software_type", "10011"}, {"client_type", "4"},
      {"main_version", "3.1.0.0"}, {"is_system_tray_mode", "1"}, {"virtual_engine_type", "-1"},
      {"image_boot_count", "12"}, {"dpi", "1.25"}, {"screen_inch", "15.5"}, {"resolution", "2560x1440"},
      {"memory_avail_phys", "8123MB"}, {"guid", fresh.at("guid")}};
  for (const auto& [key, value] : expected_changed) EXPECT_EQ(changed.at(key), value) << key;

  // The client's stored scale is taken as it is; a machine without a screen has no context.
  registry::WriteString(HKEY_CURRENT_USER, ClientKey(), L"CurrentDpi", L"1.5");
  // A computed scale has two decimals, as in "1.25"; "1.5" shows that the stored text was not
  // reformatted.
  EXPECT_EQ(getters.at("dpi")(), "1.5");
  registry::WriteString(HKEY_CURRENT_USER, ClientKey(), L"CurrentDpi", L"");
  platform::SystemRoot::Get().PatchMachine({{"display", false}});
  EXPECT_EQ(getters.at("dpi")(), "0.00");
  EXPECT_EQ(getters.at("screen_inch")(), "-1");
}

TEST_F(ReportParamsTest, SdkSettingsComeFromTheProductKeyAndTheUserDataFolder) {
  TelvarConfig config;
  param::InitTelvarConfig(config);
  EXPECT_EQ(config.app_key, "7QR5CTP0IJ3WHG4R");
  EXPECT_FALSE(config.debug);
  const std::wstring db = MultiInst::GetInstance().GetUserDataPath(UserDataDir::kDb, false);
  EXPECT_EQ(config.db_dir, WideToUtf8(db));
  // The database folder has to exist on disk once the settings are filled in, not only be named in
  // them.
  EXPECT_TRUE(std::filesystem::is_directory(*platform::HostPath(db)));

  // Any nonzero value is not enough: 2 leaves debugging off, and 1 turns it on.
  registry::WriteQword(HKEY_LOCAL_MACHINE, ProductKey(), L"DEV_enable_telvar_debug", 2);
  param::InitTelvarConfig(config);
  EXPECT_FALSE(config.debug);
  registry::WriteQword(HKEY_LOCAL_MACHINE, ProductKey(), L"DEV_enable_telvar_debug", 1);
  param::InitTelvarConfig(config);
  EXPECT_TRUE(config.debug);
}

TEST_F(ReportParamsTest, WarmUpRecordsVirtualisationExceptOnWindows7) {
  // The manual clock is process-wide, so it is switched back at the end of the test.
  platform::clock::SetManual(true);  // the warm-up's 500 ms pass at once
  // An Intel processor running under Hyper-V: bit 31 of leaf 1's ECX says that a hypervisor is
  // present, and leaf 0x40000000 spells "Microsoft Hv". The cast is needed because 1u << 31 does
  // not fit an int, and braces refuse to narrow it.
  auto hyperv = std::map<int, Registers>{{0, {1, Text("Genu"), Text("ntel"), Text("ineI")}},
                                         {1, {0, 0, static_cast<int>(1u << 31), 0}},
                                         {0x40000000, {0x40000006, Text("Micr"), Text("osof"), Text("t Hv")}},
                                         {0x40000001, {0x31237648, 0, 0, 0}},
                                         {0x40000003, {0, 0x800, 0, 0}}};
  ScriptCpuid(hyperv);
  // Version 6.1 is Windows 7. This run has to come first: the Windows 10 run below leaves both
  // values behind, and their absence could no longer be checked.
  platform::SystemRoot::Get().PatchMachine({{"windows", {{"major", 6}, {"minor", 1}, {"build", 7601}}}});
  param::WarmUp();
  EXPECT_FALSE(registry::HasQwordValue(ProductKey(), L"HyperVState"));
  EXPECT_FALSE(registry::HasQwordValue(ProductKey(), L"VtState"));

  platform::SystemRoot::Get().PatchMachine({{"windows", {{"major", 10}, {"minor", 0}, {"build", 19045}}}});
  param::WarmUp();
  // The fallback of 9 differs from the expected 1, so a value that was never written cannot pass
  // for a recorded one.
  EXPECT_EQ(registry::ReadQword(HKEY_LOCAL_MACHINE, ProductKey(), L"HyperVState", 9), 1u);
  EXPECT_EQ(registry::ReadQword(HKEY_LOCAL_MACHINE, ProductKey(), L"VtState", 9), 1u);

  // A warm-up that shutdown stops before its delay has passed writes nothing.
  registry::WriteQword(HKEY_LOCAL_MACHINE, ProductKey(), L"VtState", 7);
  std::stop_source shutdown;
  // Requested before the call, so the token is already stopped when the warm-up begins, and the
  // outcome does not depend on timing.
  shutdown.request_stop();
  param::WarmUp(shutdown.get_token());
  EXPECT_EQ(registry::ReadQword(HKEY_LOCAL_MACHINE, ProductKey(), L"VtState", 9), 7u);
  platform::clock::SetManual(false);
}

}  // namespace
