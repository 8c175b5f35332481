// The environment record: its 29 keys and their kinds, the defaults without a product, the facts
// read at each call, the install time in UTC seconds, and Windows 7 without virtualisation.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>

#include "common/data/env_info.h"
#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"
#include "engine_fixture.h"
#include "fixtures/child_process.h"
#include "win32/sysinfo.h"
#include "win32/system_root.h"

namespace engine_test {
namespace {

using nlohmann::json;

json Written(const EnvInfo& info) {
  // ToJson adds to an object the caller supplies. Starting from an empty one makes the size count
  // its own keys only.
  json object = json::object();
  EnvInfo::ToJson(object, info);
  return object;
}

class EnvInfoTest : public EngineTest {};

TEST_F(EnvInfoTest, WithoutAProductTheRecordCarriesTheDefaults) {
  const json record = Written(GetEnvInfo());
  ASSERT_EQ(record.size(), 29u);
  // is_number_integer also accepts unsigned numbers, which allows for -1 as client_type. The three
  // keys in the next loop must be unsigned, the stricter check.
  for (const char* key : {"client_type", "oem_type", "cpu_core_number", "physical_memory", "is_auto_pre_download",
                          "is_open_market", "vt_state", "hyperv_state", "is_support_hyperv"})
    EXPECT_TRUE(record[key].is_number_integer()) << key;
  for (const char* key : {"max_disk_size", "kio_install_time", "kio_open_time"})
    EXPECT_TRUE(record[key].is_number_unsigned()) << key;
  EXPECT_EQ(record["client_type"], -1);
  EXPECT_EQ(record["oem_type"], 0);
  EXPECT_EQ(record["is_support_hyperv"], 1);
  EXPECT_EQ(record["is_open_market"], 0);
  EXPECT_EQ(record["login_openid"], "");
  EXPECT_EQ(record["login_type"], "");
  for (const char* key : {"vesk_version", "corvane_version", "image_version", "main_version"})
    EXPECT_EQ(record[key], "1.0.0.0") << key;
  EXPECT_EQ(record["media_channel"], "2000");
  EXPECT_EQ(record["kio_install_time"], 0u);
  EXPECT_EQ(record["kio_open_time"], 0u);
  // 32 characters is the length of a GUID's hex digits without dashes or braces.
  EXPECT_EQ(record["guid"].get<std::string>().size(), 32u);
  EXPECT_GT(record["cpu_core_number"].get<int>(), 0);
}

TEST_F(EnvInfoTest, ProductFactsAreReadAgainAtEachCall) {
  const MultiInst& env = MultiInst::GetInstance();
  const std::wstring base = env.GetRegistryKey(ComponentType::kOther);
  // The versions are spread over both hives: those of the store and the product itself under the
  // current user, that of the engine under the machine. A read from the wrong hive would leave the
  // default 1.0.0.0.
  registry::WriteString(HKEY_CURRENT_USER, env.GetRegistryKey(ComponentType::kStore), L"Version", L"3.1.0.0");
  registry::WriteString(HKEY_LOCAL_MACHINE, env.GetRegistryKey(ComponentType::kEngine), L"Version", L"5.0.1.2");
  registry::WriteString(HKEY_CURRENT_USER, base, L"Version", L"3.1.0.7");
  // The stored number is 4294969297. Its upper half is dropped, and the rest appears in the record
  // as the text "2001".
  registry::WriteQword(HKEY_LOCAL_MACHINE, base, L"ChannelId", (1ull << 32) + 2001);
  registry::WriteQword(HKEY_CURRENT_USER, base, L"ClientType", 3);
  registry::WriteQword(HKEY_CURRENT_USER, env.GetRegistryKey(ComponentType::kStore), L"AppStoreLaunchTime", 1700000000);
  const std::filesystem::path install = *platform::HostPath(env.GetInstallPath(false));
  // The folder is made now, so the install time checked at the end has to be close to the present;
  // without a product it was 0.
  std::filesystem::create_directories(install);
  const std::filesystem::path store = root_.Path() / "CorvaneStore.exe";
  // The helper program is copied under the store's file name, so that the running process carries
  // that name when is_open_market is worked out.
  std::filesystem::copy_file(IPC_PEER, store);
  fixtures::ChildProcess running({store.string(), "listen", "20001", "Local"});
  // Waiting for "ready" makes sure that the process is up before the record is taken. It stays
  // alive until the object goes out of scope.
  ASSERT_EQ(running.ReadLine(10000), "ready");

  const json record = Written(GetEnvInfo());
  EXPECT_EQ(record["corvane_version"], "3.1.0.0");
  EXPECT_EQ(record["vesk_version"], "5.0.1.2");
  EXPECT_EQ(record["main_version"], "3.1.0.7");
  EXPECT_EQ(record["media_channel"], "2001") << "the low 32 bits";
  EXPECT_EQ(record["client_type"], 3);
  EXPECT_EQ(record["kio_open_time"], 1700000000u);
  EXPECT_EQ(record["is_open_market"], 1);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t now_seconds =
      FileTimeToUnixSeconds((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  // Converted to double, the difference may be negative; subtracting unsigned values would wrap
  // instead.
  EXPECT_NEAR(static_cast<double>(record["kio_install_time"].get<std::uint64_t>()), static_cast<double>(now_seconds), 120.0);
}

// The graphics facts are those the product's assistant stored, read once per process.
TEST_F(EnvInfoTest, GraphicsFactsComeFromTheStoredAssistantMeasurement) {
  const std::wstring key = MultiInst::GetInstance().GetEnvKey() + L"\\GraphicInfo\\CorvaneAssistant.exe";
  // Both values must be in place before the first GetEnvInfo of the process, because later changes
  // are not picked up.
  registry::WriteString(HKEY_CURRENT_USER, key, L"OpenglVendor", L"NVIDIA Corporation");
  registry::WriteString(HKEY_CURRENT_USER, key, L"OpenglRenderer", L"GeForce RTX 3060/PCIe/SSE2");
  const EnvInfo info = GetEnvInfo();
  EXPECT_EQ(info.graphics_model, "GeForce RTX 3060/PCIe/SSE2");
  // The stored vendor is "NVIDIA Corporation"; the record carries the short form.
  EXPECT_EQ(info.graphics_vendor, "NVIDIA");
  registry::WriteString(HKEY_CURRENT_USER, key, L"OpenglRenderer", L"changed");
  EXPECT_EQ(GetEnvInfo().graphics_model, "GeForce RTX 3060/PCIe/SSE2") << "static for the process";
}

TEST(FileTimeToUnixSecondsTest, CountsFrom1970InUtc) {
  // This is 1970-01-01 00:00 UTC as a FILETIME, counted in 100 ns steps from 1601.
  constexpr std::uint64_t kEpoch = 116444736000000000ull;
  EXPECT_EQ(FileTimeToUnixSeconds(kEpoch), 0u);
  // One step before the epoch gives 0, where an unchecked unsigned subtraction would wrap to a
  // huge time.
  EXPECT_EQ(FileTimeToUnixSeconds(kEpoch - 1), 0u);
  EXPECT_EQ(FileTimeToUnixSeconds(kEpoch + 10'000'000), 1u);
  // 2024-07-01 12:00:00 UTC, a date with daylight saving in many zones.
  EXPECT_EQ(FileTimeToUnixSeconds(kEpoch + 1719835200ull * 10'000'000), 1719835200u);
}

TEST_F(EnvInfoTest, RegionIsTheLocalesCountryInUpperCase) {
  // The lower-case input shows that the part after the hyphen is turned into upper case.
  platform::SystemRoot::Get().PatchMachine({{"locale", "pt-br"}});
  const EnvInfo info = GetEnvInfo();
  EXPECT_EQ(info.region, "BR");
}

// An Intel processor without VMX on Windows 7: no driver probe, state 0.
TEST_F(EnvInfoTest, Windows7WithoutVirtualisationSupportIsZero) {
  platform::SystemRoot::Get().PatchMachine({{"windows", {{"major", 6}, {"minor", 1}, {"build", 7601}}}});
  // The array is in the order EAX, EBX, ECX, EDX. Leaf 0 names the vendor and gives 1 as the
  // highest leaf; leaf 1 answers with zeros, so its VMX bit is clear.
  platform::sysinfo::SetCpuidSource([](int leaf, int) -> std::array<int, 4> {
    if (leaf == 0) return {1, 0x756e6547, 0x6c65746e, 0x49656e69};  // "GenuineIntel" in EBX, ECX, EDX order
    return {0, 0, 0, 0};
  });
  EXPECT_EQ(GetEnvInfo().vt_state, 0);
  // The replaced source would outlive this test, so it is put back. The check above is an EXPECT,
  // so this line is reached even when it fails.
  platform::sysinfo::SetCpuidSource(nullptr);
}

}  // namespace
}  // namespace engine_test
