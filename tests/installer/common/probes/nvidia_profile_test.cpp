// The NVIDIA profile through the test NVAPI library placed in the system folder: the calls, the
// structures' versions, the settings by processor count, an existing profile, and failures.
#include <fstream>

#include "common/probes/nvidia_profile.h"
#include "common/probes/nvapi_types.h"
#include "probe_test.h"

namespace {

class NvidiaProfileTest : public ProbeTest {
 protected:
  void SetUp() override {
    ProbeTest::SetUp();
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    Place(Built("testbed/peers/graphics/nvapi64.dll"), system, L"nvapi64.dll");
  }

  std::vector<nlohmann::json> Calls() const {
    std::vector<nlohmann::json> calls;
    std::ifstream in(root_.Path() / "nvapi_calls.jsonl");
    // One JSON object per line. If the log does not exist, the first read fails and the list is
    // empty.
    for (std::string line; std::getline(in, line);) calls.push_back(nlohmann::json::parse(line));
    return calls;
  }

  std::vector<std::string> CallNames() const {
    std::vector<std::string> names;
    for (const auto& call : Calls()) names.push_back(call["call"]);
    return names;
  }

  std::map<std::uint32_t, std::uint32_t> Settings() const {
    std::map<std::uint32_t, std::uint32_t> settings;
    for (const auto& call : Calls())
      if (call["call"] == "SetSetting") {
        EXPECT_EQ(call["version"], nvapi::kSettingVersion);
        EXPECT_EQ(call["predefined"], call["value"]);
        // Keyed by setting id, so order and repeats are lost here; the comparison of call names is
        // what shows that four settings were made.
        settings[call["id"]] = call["value"];
      }
    return settings;
  }
};

const wchar_t kAssistant[] = L"C:\\Program Files\\Halvex\\Corvane\\app\\CorvaneAssistant.exe";

TEST_F(NvidiaProfileTest, NewProfileHoldsTheProgramAndFourSettings) {
  // The two counts lie on either side of the change: six processors give 0 for setting 0x20C1221E,
  // five give 2. The other three settings stay the same.
  for (const auto& [processors, threaded] : std::vector<std::pair<unsigned, unsigned>>{{6, 0}, {5, 2}}) {
    std::filesystem::remove(root_.Path() / "nvapi_calls.jsonl");
    Describe({{"processor_count", processors}});
    EXPECT_TRUE(SetNvidiaProfile(kAssistant));
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"Initialize", "CreateSession", "LoadSettings", "FindProfileByName",
                                                     "CreateProfile", "CreateApplication", "SetSetting", "SetSetting",
                                                     "SetSetting", "SetSetting", "SaveSettings", "DestroySession"}));
    const auto calls = Calls();
    EXPECT_EQ(calls[4]["name"], "CorvaneAssistant Nvidia Profile");
    // NVAPI packs the structure's size into the low 16 bits and its version number above them:
    // 0x11014 is size 0x1014, version 1, and 0x4500C is size 0x500C, version 4.
    EXPECT_EQ(calls[4]["version"], 0x11014);
    EXPECT_EQ(calls[5]["name"], "CorvaneAssistant.exe");
    EXPECT_EQ(calls[5]["friendly_name"], "CorvaneAssistant");
    EXPECT_EQ(calls[5]["version"], 0x4500C);
    EXPECT_EQ(Settings(), (std::map<std::uint32_t, std::uint32_t>{
                              {0x20C1221E, threaded}, {0x10F9DC80, 1}, {0x10F9DC81, 1}, {0x10F9DC84, 0}}))
        << processors;
  }
}

TEST_F(NvidiaProfileTest, ExistingProfileIsResetNotRecreated) {
  Describe({{"nvapi", {{"profiles", {"CorvaneAssistant Nvidia Profile"}}}}});
  EXPECT_TRUE(SetNvidiaProfile(kAssistant));
  // The reset is saved before the settings are written and saved again, hence two SaveSettings
  // calls and no create calls.
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"Initialize", "CreateSession", "LoadSettings", "FindProfileByName",
                                                   "RestoreProfileDefault", "SaveSettings", "SetSetting", "SetSetting",
                                                   "SetSetting", "SetSetting", "SaveSettings", "DestroySession"}));
}

TEST_F(NvidiaProfileTest, FailuresEndTheSessionAndUnload) {
  // Each tail is the end of the expected log. DestroySession follows only if a session was
  // created, and Unload only if Initialize succeeded.
  const struct {
    nlohmann::json nvapi;
    std::vector<std::string> tail;
  } cases[] = {
      {{{"fail", "LoadSettings"}}, {"LoadSettings", "DestroySession", "Unload"}},
      {{{"fail", "CreateSession"}}, {"CreateSession", "Unload"}},
      {{{"fail", "CreateApplication"}}, {"CreateApplication", "DestroySession", "Unload"}},
      {{{"fail", "SaveSettings"}}, {"SaveSettings", "DestroySession", "Unload"}},
      {{{"fail", "Initialize"}}, {"Initialize"}},
      {{{"missing", "RestoreProfileDefault"}}, {}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(root_.Path() / "nvapi_calls.jsonl");
    // Drops the previous case's entry first, so that its failure does not carry over into this
    // one.
    Describe({{"nvapi", nullptr}});
    Describe({{"nvapi", c.nvapi}});
    EXPECT_FALSE(SetNvidiaProfile(kAssistant)) << c.nvapi.dump();
    const auto names = CallNames();
    // A shorter log would put the iterator below before the beginning. An empty tail compares
    // nothing, so the missing function is checked by the false result alone.
    ASSERT_GE(names.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<std::ptrdiff_t>(c.tail.size()), names.end()), c.tail)
        << c.nvapi.dump();
  }
}

TEST_F(NvidiaProfileTest, NoDriverLibraryMeansNoProfile) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  std::filesystem::remove(*platform::HostPath(std::wstring(system) + L"\\nvapi64.dll"));
  EXPECT_FALSE(SetNvidiaProfile(kAssistant));
}

}  // namespace
