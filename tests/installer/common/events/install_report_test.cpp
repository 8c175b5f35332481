// The installer's events as the collector decodes them: each event's own keys against the
// tables of the events, the sixteen common parameters, the page rule, and the window's card and
// dialog sets.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/events/install_report.h"
#include "common/events/report_params.h"
#include "common/reporting/reporter.h"
#include "event_capture.h"
#include "global_config.h"
#include "win32/sysinfo.h"

namespace {

using event_capture::Event;
using event_capture::Params;

// OwnParams takes these away from an event before the exact comparisons. A common parameter
// missing from this set would show up among an event's own keys and fail them.
const std::set<std::string> kCommonKeys = {
    "appid",         "apptype",     "channel_id",    "build_id",         "installer_version",  "from_source",
    "new_install",   "exp_id",      "sdk_product",   "engine_type",      "brand_code",         "disk_strategy",
    "is_relate_engine", "is_request_envtest", "is_show_progress", "from"};

// The keys the installer put into the event, besides the common parameters.
Params OwnParams(const Event& event) {
  Params own;
  for (const auto& [key, value] : event.params)
    if (!kCommonKeys.count(key) && !event_capture::SdkKeys().count(key)) own[key] = value;
  return own;
}

// The tests of this fixture share the process's one reporter. SetUp offers the start function each
// time, but event_capture runs it once, so what differs between tests is the GlobalConfig, which
// is put back before and after each one.
class InstallReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    event_capture::Start([] {
      TelvarConfig config;
      config.app_key = "EVENTSKEY0000001";
      corvane_report::Reporter::GetInstance().Init(config, {}, {});
    });
    ResetConfig();
  }
  void TearDown() override { ResetConfig(); }

  // The values of a run that sets nothing.
  static void ResetConfig() {
    // Only the values listed here are put back. A test that sets others, such as the detail codes
    // or the error message, has to restore them itself.
    GlobalConfig& config = GlobalConfig::Instance();
    config.install_config.Set(InstallConfig{});
    config.report_data.clear();
    config.exp_id.Set("");
    config.sdk_product.clear();
    config.engine_type = 0;
    config.disk_strategy = -1;
    config.ctrl_flags = 0;
    config.from = 0;
    config.install_ui = 0;
    config.install_error_code = 0;
    config.install_duration = 0;
    config.authorize_selected = false;
  }

  // Reports one sentinel event after `action` and returns what `action` reported before it.
  static std::vector<Event> Reported(const std::function<void()>& action, std::size_t count) {
    // The sentinel goes out last and the events come back in sending order, so it marks the end of
    // what the action reported. With count 0 it is the only event expected, which shows that the
    // action reported nothing. An action that reports too few makes Next wait out its 20 seconds
    // before the size check fails.
    action();
    corvane_report::Reporter::GetInstance().Report("sentinel", {});
    std::vector<Event> events = event_capture::Next(count + 1);
    EXPECT_EQ(events.size(), count + 1);
    // pop_back on an empty vector is undefined, and EXPECT_EQ does not stop the function.
    if (events.empty()) return events;
    EXPECT_EQ(events.back().code, "sentinel");
    events.pop_back();
    return events;
  }
};

TEST_F(InstallReportTest, CommonParametersComeFromTheConfigurationAtTheMomentOfTheEvent) {
  // With the configuration just reset, this event shows the values a run starts from; several are
  // not empty, such as channel_id 2000 and disk_strategy -1.
  const std::vector<Event> defaults = Reported([] { install_report::ReportStage(0, true, 0, 0); }, 1);
  ASSERT_EQ(defaults.size(), 1u);
  const Params expected_defaults = {
      {"appid", ""},          {"apptype", "0"},     {"channel_id", "2000"}, {"build_id", "0"},
      {"installer_version", "1.0.0.0"}, {"from_source", ""}, {"new_install", "1"}, {"exp_id", ""},
      {"sdk_product", ""},    {"engine_type", "0"}, {"brand_code", "0"},    {"disk_strategy", "-1"},
      {"is_relate_engine", "0"}, {"is_request_envtest", "0"}, {"is_show_progress", "0"}, {"from", "0"}};
  for (const auto& [key, value] : expected_defaults) EXPECT_EQ(defaults[0].params.at(key), value) << key;

  GlobalConfig& config = GlobalConfig::Instance();
  InstallConfig install;
  install.app_id = "com.halvex.game";
  // Reported as an unsigned 32-bit number: -1 becomes 4294967295, whereas config.from below keeps
  // its sign and arrives as -3.
  install.app_type = -1;
  // The channel and build ids exceed 32 bits, 4294967301 and the 64-bit maximum, so a narrower
  // conversion would change the text.
  install.channel_id = 4294967296ull + 5;  // written in full
  install.build_id = 18446744073709551615ull;
  install.version = "5.2.1.0";
  config.install_config.Set(install);
  config.report_data = R"({"channel_id":4294967301})";
  config.exp_id.Set("Empty");
  config.sdk_product = "Brenvik";
  config.engine_type = 7;
  // 5 has bits 0 and 2 set, which turns on is_request_envtest and is_show_progress and leaves
  // is_relate_engine at 0.
  config.ctrl_flags = 5;
  config.from = -3;
  const std::vector<Event> set = Reported([] { install_report::ReportSelfUpdate(0, true); }, 1);
  ASSERT_EQ(set.size(), 1u);
  const Params expected = {
      {"appid", "com.halvex.game"}, {"apptype", "4294967295"}, {"channel_id", "4294967301"},
      {"build_id", "18446744073709551615"}, {"installer_version", "5.2.1.0"},
      {"from_source", R"({"channel_id":4294967301})"}, {"exp_id", "Empty"}, {"sdk_product", "Brenvik"},
      {"engine_type", "7"}, {"is_relate_engine", "0"}, {"is_request_envtest", "1"}, {"is_show_progress", "1"},
      {"from", "-3"}};
  for (const auto& [key, value] : expected) EXPECT_EQ(set[0].params.at(key), value) << key;
}

struct RunEventCase {
  const char* name;
  std::function<void()> report;
  const char* code;
  Params own;
};

TEST_F(InstallReportTest, RunEventsCarryTheirOwnKeysOnly) {
  // Nonzero so that the cases can show which events pick up the run's error code; the stage,
  // update, launch and setup events do not carry it.
  GlobalConfig::Instance().install_error_code = 2;
  // An error or a cancel is reported under the phase it struck. In these cases stages 2 and 3 give
  // installer_download_complete, and stages 1, 5 and 6 give installer_install_complete. The result
  // tells the two apart, -1 for an error and -2 for a cancel, and neither carries a duration,
  // unlike the "done" events.
  const std::vector<RunEventCase> cases = {
      {"stage begin", [] { install_report::ReportStage(1, true, 3, 0); }, "installer_stage",
       {{"state", "1"}, {"begin", "1"}, {"type", "3"}, {"duration", "0"}}},
      {"stage end", [] { install_report::ReportStage(0, false, 0, 98765); }, "installer_stage",
       {{"state", "0"}, {"begin", "0"}, {"type", "0"}, {"duration", "98765"}}},
      {"update failed", [] { install_report::ReportSelfUpdate(1, false); }, "installer_update",
       {{"update_step", "1"}, {"result", "0"}}},
      {"download done", [] { install_report::ReportDownloadComplete(1500); }, "installer_download_complete",
       {{"error_code", "2"}, {"result", "0"}, {"duration", "1500"}}},
      {"install done", [] { install_report::ReportInstallComplete(42); }, "installer_install_complete",
       {{"error_code", "2"}, {"result", "0"}, {"duration", "42"}}},
      {"error downloading", [] { install_report::ReportEngineError(3); }, "installer_download_complete",
       {{"error_code", "2"}, {"result", "-1"}}},
      {"error installing", [] { install_report::ReportEngineError(6); }, "installer_install_complete",
       {{"error_code", "2"}, {"result", "-1"}}},
      {"error at start", [] { install_report::ReportEngineError(1); }, "installer_install_complete",
       {{"error_code", "2"}, {"result", "-1"}}},
      {"cancel in download init", [] { install_report::ReportEngineCancel(2); }, "installer_download_complete",
       {{"error_code", "2"}, {"result", "-2"}}},
      {"cancel after download", [] { install_report::ReportEngineCancel(5); }, "installer_install_complete",
       {{"error_code", "2"}, {"result", "-2"}}},
      {"store launched", [] { install_report::ReportLaunchStore(true, "corvane://open"); }, "installer_launch_store",
       {{"result", "1"}, {"protocol", "corvane://open"}}},
      {"setup failed", [] { install_report::ReportEngineInstallFailed("execute setup error"); }, "engine_install_failed",
       {{"msg", "execute setup error"}}},
  };
  for (const RunEventCase& c : cases) {
    const std::vector<Event> events = Reported(c.report, 1);
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].code, c.code) << c.name;
    EXPECT_EQ(OwnParams(events[0]), c.own) << c.name;
    for (const std::string& key : kCommonKeys) EXPECT_TRUE(events[0].params.count(key)) << c.name << " " << key;
  }
}

TEST_F(InstallReportTest, ErrorEventCarriesTheRunsErrorStateAndThePageRule) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.install_error_code = 101;
  // With only the error code set, the event still carries all its keys, the numbers as "0" and the
  // texts as empty, so a zero value is not the same as an absent one.
  const std::vector<Event> at_start = Reported([] { install_report::ReportError(); }, 1);
  ASSERT_EQ(at_start.size(), 1u);
  EXPECT_EQ(at_start[0].code, "dt_error");
  EXPECT_EQ(OwnParams(at_start[0]),
            (Params{{"page_id", "popup_install"}, {"card_id", "installing_card"}, {"current_component", ""},
                    {"error_code", "101"}, {"detail_code_0", "0"}, {"detail_code_1", "0"}, {"detail_code_2", "0"},
                    {"detail_code_3", "0"}, {"error_message", ""}, {"error_message_1", ""},
                    {"error_message_2", ""}, {"duration_time", "0"}}));

  // The page rule: install_ui 0 gives popup_install, as above, and 1 gives popup_sdk_install.
  config.install_ui = 1;
  config.install_error_code = 7;
  config.detail_code_0 = -5;
  config.detail_code_1 = 404;
  config.error_message.Set("md5 mismatch");
  config.current_component.Set("Image");
  // 123456789 / 10000 is 12345.6789 milliseconds, reported as 12345 with the fraction cut off.
  config.install_duration = 123456789;  // 100-ns units
  const std::vector<Event> failed = Reported([] { install_report::ReportError(); }, 1);
  ASSERT_EQ(failed.size(), 1u);
  const Params own = OwnParams(failed[0]);
  EXPECT_EQ(own.at("page_id"), "popup_sdk_install");
  EXPECT_EQ(own.at("error_code"), "7");
  EXPECT_EQ(own.at("detail_code_0"), "-5");
  EXPECT_EQ(own.at("detail_code_1"), "404");
  EXPECT_EQ(own.at("error_message"), "md5 mismatch");
  EXPECT_EQ(own.at("current_component"), "Image");
  EXPECT_EQ(own.at("duration_time"), "12345");
  // ResetConfig leaves these alone, so without this they would reach the error events of later
  // tests.
  config.detail_code_0 = 0;
  config.detail_code_1 = 0;
  config.error_message.Set("");
  config.current_component.Set("");
}

// One expected window event: code, card, element and its keys besides page, card and element.
struct CardEvent {
  const char* code;
  const char* card;
  const char* element;
  Params extra;
};

// Compares the events by position, so the order in which a card reports its elements counts as
// much as the set. The page defaults to the one for install_ui 0; tests with install_ui 1 have to
// name theirs.
void ExpectCardEvents(const std::vector<Event>& events, const std::vector<CardEvent>& expected, const char* name,
                      const char* page = "popup_install") {
  // Returns from this function on a mismatch, which keeps the indexing below in range; the calling
  // test goes on.
  ASSERT_EQ(events.size(), expected.size()) << name;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // A copy, as the checks take the three fixed keys out of it. operator[] yields an empty text
    // for an absent key, so a missing page, card or element fails the comparison without throwing.
    Params own = OwnParams(events[i]);
    EXPECT_EQ(events[i].code, expected[i].code) << name << " #" << i;
    EXPECT_EQ(own["page_id"], page) << name << " #" << i;
    EXPECT_EQ(own["card_id"], expected[i].card) << name << " #" << i;
    EXPECT_EQ(own["element_id"], expected[i].element) << name << " #" << i;
    own.erase("page_id");
    own.erase("card_id");
    own.erase("element_id");
    EXPECT_EQ(own, expected[i].extra) << name << " #" << i;
  }
}

TEST_F(InstallReportTest, CardExposuresReportEveryElementInOrder) {
  GlobalConfig& config = GlobalConfig::Instance();
  // The duration of 20000 units of 100 ns is reported as 2 milliseconds. The two settings changed
  // below feed the setup values: authorize_selected gives "enable", create_desktop_link 0 gives
  // "disable", and the start menu and auto start options keep their default "enable".
  config.install_error_code = 3;
  config.install_duration = 20000;
  config.authorize_selected = true;
  InstallConfig install;
  install.create_desktop_link = 0;
  config.install_config.Set(install);
  const Params legacy = {{"legacy", "1"}};
  // Expected on the end events of installing_card; the end events of the custom and complete cards
  // below carry neither key.
  const Params end_info = {{"error_code", "3"}, {"duration_time", "2"}};

  ExpectCardEvents(Reported([] { install_report::ReportInstallStartCardExposure(true, true); }, 6),
                   {{"dt_imp", "install_start_card", "close_btn", legacy},
                    {"dt_imp", "install_start_card", "mini_btn", legacy},
                    {"dt_imp", "install_start_card", "install_btn", legacy},
                    {"dt_imp", "install_start_card", "authorize_option", {{"legacy", "1"}, {"setup", "enable"}}},
                    {"dt_imp", "install_start_card", "terms_label", legacy},
                    {"dt_imp", "install_start_card", "expand_btn", legacy}},
                   "start card");
  ExpectCardEvents(Reported([] { install_report::ReportCustomInstallCardExposure(false); }, 4),
                   {{"dt_imp_end", "custom_install_card", "browse_btn", {}},
                    {"dt_imp_end", "custom_install_card", "start_menu_option", {{"setup", "enable"}}},
                    {"dt_imp_end", "custom_install_card", "desktop_link_option", {{"setup", "disable"}}},
                    {"dt_imp_end", "custom_install_card", "auto_start_option", {{"setup", "enable"}}}},
                   "custom card");
  // The begin events lack the error code and the duration. legacy is on the close and mini buttons
  // but not on the two feedback elements.
  ExpectCardEvents(Reported([] { install_report::ReportInstallingCardExposure(true); }, 4),
                   {{"dt_imp", "installing_card", "close_btn", {{"legacy", "0"}}},
                    {"dt_imp", "installing_card", "mini_btn", {{"legacy", "0"}}},
                    {"dt_imp", "installing_card", "feedback_icon", {}},
                    {"dt_imp", "installing_card", "feedback_label", {}}},
                   "installing card begin");
  Params legacy_end = end_info;
  legacy_end["legacy"] = "0";
  // Given the card's name, this ends the same four elements as the begin call, in the same order.
  // legacy stays "0" although the flag passed is true: on this card it does not follow the flag.
  ExpectCardEvents(Reported([] { install_report::EndCardExposure({"installing_card", true}); }, 4),
                   {{"dt_imp_end", "installing_card", "close_btn", legacy_end},
                    {"dt_imp_end", "installing_card", "mini_btn", legacy_end},
                    {"dt_imp_end", "installing_card", "feedback_icon", end_info},
                    {"dt_imp_end", "installing_card", "feedback_label", end_info}},
                   "installing card end");
  ExpectCardEvents(Reported([] { install_report::ReportInstallCompleteCardExposure(false, false); }, 3),
                   {{"dt_imp_end", "install_complete_card", "close_btn", {{"legacy", "0"}}},
                    {"dt_imp_end", "install_complete_card", "mini_btn", {{"legacy", "0"}}},
                    {"dt_imp_end", "install_complete_card", "complete_btn", {{"legacy", "0"}}}},
                   "complete card");
  // Only the exact name gets the end keys; a card that is not in the list ends with nothing.
  ExpectCardEvents(Reported(
                       [] {
                         install_report::Params params;
                         install_report::ReportExposure(false, "Installing_card", "close_btn", params);
                       },
                       1),
                   {{"dt_imp_end", "Installing_card", "close_btn", {}}}, "other case");
  ExpectCardEvents(Reported([] { install_report::EndCardExposure({"quit_install_card", false}); }, 0), {},
                   "unknown card");
}

// EndCardExposure picks the element set by page. With install_ui 1, installing_card ends two
// elements instead of four, install_start_card ends a set of five with a cancel button, and
// custom_install_card ends none, though ReportCustomInstallCardExposure knows four for it.
TEST_F(InstallReportTest, TheShortPageEndsItsCardsWithItsOwnSets) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.install_ui = 1;
  config.install_error_code = 0;
  const Params end_info = {{"error_code", "0"}, {"duration_time", "0"}};
  ExpectCardEvents(Reported([] { install_report::EndCardExposure({"installing_card", true}); }, 2),
                   {{"dt_imp_end", "installing_card", "none_element", end_info},
                    {"dt_imp_end", "installing_card", "close_btn", end_info}},
                   "installing", "popup_sdk_install");
  const Params legacy = {{"legacy", "0"}};
  ExpectCardEvents(Reported([] { install_report::EndCardExposure({"install_start_card", false}); }, 5),
                   {{"dt_imp_end", "install_start_card", "install_btn", legacy},
                    {"dt_imp_end", "install_start_card", "cancel_btn", legacy},
                    {"dt_imp_end", "install_start_card", "authorize_option", {{"legacy", "0"}, {"setup", "disable"}}},
                    {"dt_imp_end", "install_start_card", "terms_label", legacy},
                    {"dt_imp_end", "install_start_card", "close_btn", legacy}},
                   "start", "popup_sdk_install");
  ExpectCardEvents(Reported([] { install_report::EndCardExposure({"custom_install_card", false}); }, 0), {},
                   "custom", "popup_sdk_install");
  // The direct call reports the same four elements as on the other page; of the expected keys only
  // page_id changes.
  ExpectCardEvents(Reported([] { install_report::ReportInstallingCardExposure(true); }, 4),
                   {{"dt_imp", "installing_card", "close_btn", legacy},
                    {"dt_imp", "installing_card", "mini_btn", legacy},
                    {"dt_imp", "installing_card", "feedback_icon", {}},
                    {"dt_imp", "installing_card", "feedback_label", {}}},
                   "begin on the short page", "popup_sdk_install");
}

TEST_F(InstallReportTest, DialogsNameTheirSourceCardAndTheErrorCode) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.install_error_code = 5;
  // 30000000 units are 3000 milliseconds. The value is in place before the exposures as well,
  // which shows that they leave the duration out.
  config.install_duration = 30000000;
  const Params dialog = {{"source_card_id", "installing_card"}, {"error_code", "5"}};
  ExpectCardEvents(Reported([] { install_report::ReportDialogExposure(true, "install_feedback_tip_card", "installing_card"); }, 3),
                   {{"dt_imp", "install_feedback_tip_card", "close_btn", dialog},
                    {"dt_imp", "install_feedback_tip_card", "joinzimo_btn", dialog},
                    {"dt_imp", "install_feedback_tip_card", "forum_btn", dialog}},
                   "feedback dialog");
  ExpectCardEvents(Reported([] { install_report::ReportDialogExposure(false, "quit_install_card", "installing_card"); }, 5),
                   {{"dt_imp_end", "quit_install_card", "close_btn", dialog},
                    {"dt_imp_end", "quit_install_card", "confirm_btn", dialog},
                    {"dt_imp_end", "quit_install_card", "cancel_btn", dialog},
                    {"dt_imp_end", "quit_install_card", "feedback_label", dialog},
                    {"dt_imp_end", "quit_install_card", "feedback_icon", dialog}},
                   "message box");
  // Of the two confirm clicks, the one on quit_install_card adds the duration and the one on
  // install_failed_card does not.
  Params with_duration = dialog;
  with_duration["duration_time"] = "3000";
  ExpectCardEvents(Reported(
                       [] {
                         install_report::Params params;
                         install_report::ReportDialogClick("quit_install_card", "installing_card", "confirm_btn", params);
                         // A second map, so that whatever the first call may have added to params
                         // cannot appear in the second event.
                         install_report::Params other;
                         install_report::ReportDialogClick("install_failed_card", "installing_card", "confirm_btn", other);
                       },
                       2),
                   {{"dt_clck", "quit_install_card", "confirm_btn", with_duration},
                    {"dt_clck", "install_failed_card", "confirm_btn", dialog}},
                   "confirm clicks");
  ExpectCardEvents(Reported(
                       [] {
                         install_report::Params params = {{"setup_create_desktop_link", "disable"}};
                         install_report::ReportLegacyClick("install_start_card", "install_btn", true, params);
                       },
                       1),
                   {{"dt_clck", "install_start_card", "install_btn", {{"legacy", "1"}, {"setup_create_desktop_link", "disable"}}}},
                   "install click");
}

// The getters of a run, one of which throws: the processor's feature query fails. Needs the
// reporter started with these getters, so it runs only in a process of its own (as ctest runs it).
TEST(ReportGetterTest, AGetterThatThrowsGivesItsEmptyValueAndTheEventStillGoesOut) {
  event_capture::Start([] {
    // Installed before the reporter starts, so the getter meets the failure whenever it runs. Leaf
    // 7 throws and any other leaf returns four zeros.
    platform::sysinfo::SetCpuidSource([](int leaf, int) -> std::array<int, 4> {
      if (leaf == 7) throw std::runtime_error("no such leaf");
      return {};
    });
    param::Getters all;
    // Fills the full set; the two getters kept are one that reaches the failing leaf and one that
    // does not, so the event shows both outcomes. at() throws if a name is not in the set.
    param::InitVolatileParams(all);
    const param::Getters getters = {{"cpu_special_instruction", all.at("cpu_special_instruction")},
                                    {"region", all.at("region")}};
    TelvarConfig config;
    config.app_key = "EVENTSKEY0000001";
    corvane_report::Reporter::GetInstance().Init(config, {}, getters);
  });
  // Start does nothing if an earlier test has already run it, and then these getters were never
  // registered. The check looks for one of them and skips the test instead of failing it.
  if (!TelvarClient::common_param_getters().count("cpu_special_instruction"))
    GTEST_SKIP() << "the reporter of this process was started by another test";

  corvane_report::Reporter::GetInstance().Report("getter_check", {});
  const std::vector<Event> events = event_capture::Next(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, "getter_check");
  // Presence is asserted first, as the point is an empty value under a key that is still sent, not
  // a missing key.
  ASSERT_TRUE(events[0].params.count("cpu_special_instruction"));
  EXPECT_EQ(events[0].params.at("cpu_special_instruction"), "");
  EXPECT_EQ(events[0].params.at("region"), "CN");  // the other getters are unaffected
}

}  // namespace
