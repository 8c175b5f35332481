// What a run of the real installer reports, as the collector decodes it: the process-stage events
// with the common installer parameters, the report parameters and getters on every event, and
// the device identifiers, for each way the identifier library can answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <vector>

#include "common/named_mutex.h"
#include "fixtures/installer_run.h"
#include "installer_run_test.h"

namespace {

using boot_test::Params;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kNurelId = "7C1D3E55-90AB-4F6E-8D21-3B4A5C6D7E8F";

const std::set<std::string> kCommonKeys = {
    "appid",         "apptype",     "channel_id",    "build_id",         "installer_version",  "from_source",
    "new_install",   "exp_id",      "sdk_product",   "engine_type",      "brand_code",         "disk_strategy",
    "is_relate_engine", "is_request_envtest", "is_show_progress", "from"};

// The static parameters and the getters: on every event, installer events or not.
const std::set<std::string> kReportKeys = {
    "architecture", "biz_id", "cpu_core_number", "logic_cpu_core_number", "windows_manufacturer", "locale",
    "system_type", "system_version", "physical_memory", "session_id", "install_source", "cpu_vendor", "cpu_model",
    "laptop", "ac_status", "power_strategy", "opengl_demo_enable", "image_type", "main_version", "vesk_version",
    "applet_version", "corvane_version", "image_version", "client_type", "hyperv_enable", "vt_enable",
    "media_channel", "dpi", "screen_inch", "resolution", "imei", "login_openid", "login_type", "region",
    "memory_avail_phys", "graphics_type", "graphics_vendor", "opengl_version", "graphics_driver_version",
    "graphics_driver_publish_date", "graphics_card_count", "second_graphics_type", "second_graphics_vendor",
    "second_graphics_driver_version", "second_graphics_driver_publish_date", "vdi_disc_type", "vdi_disk_bus_type",
    "cpu_special_instruction", "security_software_type", "n36", "guid", "veld40", "veld32", "is_system_tray_mode",
    "image_boot_count", "virtual_engine_type", "wifi"};

class RunReportsTest : public boot_test::InstallerRunTest {
 protected:
  static fs::path Downloads() { return Host(L"C:\\Users\\Public\\Downloads"); }
  fs::path Peers() const { return root_.Path() / "peers"; }

  // The identifier library beside the installer's copy, answering as `script` says.
  void PlaceLibrary(const json& script) {
    fs::create_directories(Downloads());
    fs::copy_file(fixtures::BuildDir() / "testbed" / "peers" / "nurel" / "nurel.dll", Downloads() / "nurel.dll",
                  fs::copy_options::overwrite_existing);
    fs::create_directories(Peers());
    std::ofstream(Peers() / "nurel.json") << script.dump();
    fs::remove(Peers() / "nurel_calls.jsonl");
    fs::remove(Peers() / "nurel.release");
  }

  std::vector<json> LibraryCalls() const {
    std::vector<json> calls;
    std::ifstream in(Peers() / "nurel_calls.jsonl");
    for (std::string line; std::getline(in, line);) calls.push_back(json::parse(line));
    return calls;
  }

  // The events of one run: the two process-stage events, the start-up's self update lookup (its
  // libcurl and then its WinHTTP request, both refused by the roots' closed back end), the
  // environment status and, from a silent run beside a complete store client, its start and
  // completion and the hand-over to the store client.
  std::vector<std::pair<std::string, Params>> RunEvents(std::size_t count) {
    auto events = NewEvents();
    EXPECT_EQ(events.size(), count);
    std::size_t lookups = 0;
    for (const auto& [code, params] : events) {
      if (code != "cgi_monitor") continue;
      ++lookups;
      EXPECT_NE(params.at("cgi_request_url").find("/pc_kio/pckio_get_downloader_policy"), std::string::npos);
      EXPECT_EQ(params.at("cgi_request_result"), "-1");
    }
    EXPECT_EQ(lookups, 2u);
    return events;
  }

  static std::string Svid() {
    const std::wstring svid = registry::ReadString(HKEY_LOCAL_MACHINE, MultiInst::GetInstance().GetEnvKey(), L"svid", L"");
    return std::string(svid.begin(), svid.end());
  }
};

TEST_F(RunReportsTest, ARunReportsItsStagesWithTheCommonParametersAndTheDeviceIds) {
  PlaceLibrary({{"b", {{"id", kNurelId}}}});
  const std::string install_json =
      R"({"app_id":"com.halvex.demo","channel_id":2800,"ctrl_code":5,"install_mode":2,"version":"5.0.0.1"})";
  // A silent run on a machine where an earlier install of that channel left a complete store
  // client: no engine, no window to answer.
  InstallCompleteStoreClient();
  const std::wstring product_key = MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther);
  registry::WriteQword(HKEY_LOCAL_MACHINE, product_key, L"ChannelId", 2800);
  registry::WriteString(HKEY_LOCAL_MACHINE, product_key, L"InstallSource",
                        std::wstring(install_json.begin(), install_json.end()));
  const fixtures::ConfigBlockOptions block{install_json};
  const fixtures::InstallerRun run = fixtures::RunInstaller(root_.Path(), &block);
  EXPECT_EQ(run.exit_code, 0u) << run.log;

  const auto events = RunEvents(8);
  std::vector<Params> stages;
  for (const auto& [code, params] : events) {
    std::set<std::string> keys;
    for (const auto& [key, value] : params) keys.insert(key);
    for (const std::string& key : kReportKeys) EXPECT_TRUE(keys.count(key)) << code << " lacks " << key;
    EXPECT_EQ(params.at("n36"), kNurelId) << code;
    EXPECT_EQ(params.at("guid"), Svid()) << code;
    EXPECT_EQ(params.at("A3"), Svid()) << code;
    EXPECT_EQ(params.at("install_source"), install_json) << code;
    EXPECT_EQ(params.at("media_channel"), "2800") << code;
    if (code == "installer_stage") stages.push_back(params);
    if (code == "env_status") {
      for (const std::string& key : kCommonKeys) EXPECT_FALSE(keys.count(key)) << "env_status has " << key;
    }
  }
  ASSERT_EQ(stages.size(), 2u);
  std::sort(stages.begin(), stages.end(), [](const Params& a, const Params& b) { return a.at("begin") > b.at("begin"); });
  EXPECT_EQ(stages[0].at("state"), "0");
  EXPECT_EQ(stages[0].at("begin"), "1");
  EXPECT_EQ(stages[0].at("type"), "0");
  EXPECT_EQ(stages[0].at("duration"), "0");
  EXPECT_EQ(stages[1].at("begin"), "0");
  EXPECT_TRUE(std::regex_match(stages[1].at("duration"), std::regex("[0-9]+")));
  const Params expected_common = {
      {"appid", "com.halvex.demo"}, {"apptype", "0"}, {"channel_id", "2800"}, {"build_id", "0"},
      {"installer_version", "5.0.0.1"}, {"from_source", install_json}, {"new_install", "0"}, {"exp_id", ""},
      {"sdk_product", ""}, {"engine_type", "0"}, {"brand_code", "0"}, {"disk_strategy", "-1"},
      {"is_relate_engine", "0"}, {"is_request_envtest", "1"}, {"is_show_progress", "1"}, {"from", "0"}};
  for (const Params& stage : stages)
    for (const auto& [key, value] : expected_common) EXPECT_EQ(stage.at(key), value) << key;

  // The library was initialised once, with the machine identifier, from the installer's folder.
  const std::vector<json> calls = LibraryCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], (json{{"export", "a1"}, {"app_key", "7QX2PLM4KD9RBZ3T"}, {"zero", 0}, {"unused_1", ""},
                            {"params", "{\"GUID\":\"" + Svid() + "\"}"}, {"unused_2", ""}, {"flag", true}}));
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const json& c) { return c["export"] == "a1"; }), 1);
}

TEST_F(RunReportsTest, TheIdentifierLibrarysOutcomesChooseTheDeviceId) {
  const struct {
    const char* name;
    json script;  // null: no library
    std::string n36;
    std::vector<bool> a1_flags;  // the flag of each initialisation attempt, in order (at least these)
  } cases[] = {
      {"no library", nullptr, "", {}},
      {"answers", {{"b", {{"id", kNurelId}}}}, kNurelId, {true}},
      {"fails with parameters only", {{"a1", {{"result_with_params", 6}}}, {"b", {{"id", kNurelId}}}}, kNurelId,
       {true, false}},
      {"fails", {{"a1", {{"result", 6}}}}, "", {true, false}},
      {"hangs past the bound", {{"b", {{"hang", true}}}}, "", {true}},
  };
  InstallCompleteStoreClient();  // silent runs without an engine
  for (const auto& c : cases) {
    if (!c.script.is_null()) PlaceLibrary(c.script);
    const fixtures::InstallerRun run = fixtures::RunInstaller(root_.Path(), nullptr, L"--mode 2");
    EXPECT_EQ(run.exit_code, 0u) << c.name << "\n" << run.log;
    const auto events = RunEvents(8);
    for (const auto& [code, params] : events) EXPECT_EQ(params.at("n36"), c.n36) << c.name << " " << code;
    const std::vector<json> calls = LibraryCalls();
    std::vector<bool> flags;
    for (const json& call : calls)
      if (call["export"] == "a1") flags.push_back(call["flag"]);
    EXPECT_GE(flags.size(), c.a1_flags.size()) << c.name;
    for (std::size_t i = 0; i < c.a1_flags.size() && i < flags.size(); ++i) EXPECT_EQ(flags[i], c.a1_flags[i]) << c.name;
    std::ofstream(Peers() / "nurel.release") << "";  // a hanging library may go on
  }
}

TEST_F(RunReportsTest, ASecondInstallerReportsItsErrorBetweenItsStages) {
  ASSERT_FALSE(IsAnotherInstallerRunning(0, 0, true));  // this process now holds the name
  const fixtures::ConfigBlockOptions silent{R"({"install_mode":2})"};
  const fixtures::InstallerRun run = fixtures::RunInstaller(root_.Path(), &silent);
  EXPECT_EQ(run.exit_code, 0u);
  const auto events = RunEvents(5);
  ASSERT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.first == "dt_error"; }), 1);
  const Params& error = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.first == "dt_error"; })->second;
  EXPECT_EQ(error.at("error_code"), "101");
  EXPECT_EQ(error.at("duration_time"), "0");
  EXPECT_EQ(error.at("page_id"), "popup_install");
  EXPECT_EQ(error.at("card_id"), "installing_card");
  for (const std::string& key : kCommonKeys) EXPECT_TRUE(error.count(key)) << key;
  EXPECT_TRUE(ReleaseNamedMutex("CorvaneInstaller.exe", true));
}

}  // namespace
