// The component-list and install-status records: strict readers of outside JSON, writers whose
// keys the store's client library and the OTable store rely on, and the persisted-state mapping.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "common/data/client_update_info.h"
#include "impl/install_status_report.h"

namespace {

using nlohmann::json;

// A component that the reader accepts as it stands. The md5 mixes upper and lower case, so the
// first test also shows that the reader keeps the text as it came.
json ValidComponent() {
  return json{{"size", 1234}, {"type", 1}, {"name", "store"}, {"url", "https://127.0.0.1/store.7z"},
              {"md5", "0123456789ABCDEF0123456789abcdef"}, {"version", "3.1.0.5"}};
}

// The baseline that the tests change one field at a time. It must stay valid in itself, or the
// rejection cases would throw for a reason other than the edit they name.
json ValidReply() {
  return json{{"version", "3.1.0.5"}, {"exp_id", "exp-7"}, {"components", json::array({ValidComponent()})}};
}

TEST(ClientUpdateInfoTest, ReadsAValidReplyInOrder) {
  json reply = ValidReply();
  json second = ValidComponent();
  second["type"] = 4;
  second["name"] = "runtime";
  // The largest 64-bit value does not fit a signed integer or, exactly, a double, so reading it
  // back unchanged shows that the size stays unsigned all the way.
  second["size"] = std::numeric_limits<std::uint64_t>::max();
  reply["components"].push_back(second);

  const auto info = data::ClientUpdateInfo::FromJson(reply);
  EXPECT_EQ(info.version, "3.1.0.5");
  EXPECT_EQ(info.exp_id, "exp-7");
  ASSERT_EQ(info.components.size(), 2u);
  EXPECT_EQ(info.components[0].name, "store");
  EXPECT_EQ(info.components[0].type, ComponentType::kStore);
  EXPECT_EQ(info.components[0].size, 1234u);
  EXPECT_EQ(info.components[0].md5, "0123456789ABCDEF0123456789abcdef");
  EXPECT_EQ(info.components[1].type, ComponentType::kTesraRuntime);
  EXPECT_EQ(info.components[1].size, std::numeric_limits<std::uint64_t>::max());
}

// Each case edits one valid reply; `accepted` tells whether the reader must take it.
struct ReaderCase {
  const char* what;
  void (*edit)(json& reply);
  bool accepted;
};

// exp_id may be absent, but if present it must be a text; null is refused. Numbers are checked by
// kind and range: 1e20 exceeds the 64-bit maximum of about 1.8e19, and 4294967296 is 2^32, one
// more than 32 bits can hold. An unknown type such as 20 is accepted, so a reply with further
// component kinds can still be read.
const ReaderCase kReaderCases[] = {
    {"no exp_id", [](json& r) { r.erase("exp_id"); }, true},
    {"exp_id a number", [](json& r) { r["exp_id"] = 5; }, false},
    {"exp_id null", [](json& r) { r["exp_id"] = nullptr; }, false},
    {"no version", [](json& r) { r.erase("version"); }, false},
    {"no components", [](json& r) { r.erase("components"); }, false},
    {"components an object", [](json& r) { r["components"] = json::object(); }, false},
    {"components a string", [](json& r) { r["components"] = "x"; }, false},
    {"empty components", [](json& r) { r["components"] = json::array(); }, true},
    {"component not an object", [](json& r) { r["components"][0] = 7; }, false},
    {"component without md5", [](json& r) { r["components"][0].erase("md5"); }, false},
    {"component without size", [](json& r) { r["components"][0].erase("size"); }, false},
    {"component without type", [](json& r) { r["components"][0].erase("type"); }, false},
    {"component without version", [](json& r) { r["components"][0].erase("version"); }, false},
    {"url a number", [](json& r) { r["components"][0]["url"] = 1; }, false},
    {"size a boolean", [](json& r) { r["components"][0]["size"] = true; }, false},
    {"size negative", [](json& r) { r["components"][0]["size"] = -1; }, false},
    {"size a text", [](json& r) { r["components"][0]["size"] = "12"; }, false},
    {"size beyond 64 bits", [](json& r) { r["components"][0]["size"] = 1e20; }, false},
    {"size fractional", [](json& r) { r["components"][0]["size"] = 12.75; }, true},
    {"type a boolean", [](json& r) { r["components"][0]["type"] = false; }, false},
    {"type beyond 32 bits", [](json& r) { r["components"][0]["type"] = 4294967296LL; }, false},
    {"type unknown to this installer", [](json& r) { r["components"][0]["type"] = 20; }, true},
    {"extra keys", [](json& r) { r["components"][0]["extra"] = json::object(); }, true},
};

TEST(ClientUpdateInfoTest, ReaderCases) {
  for (const auto& reader_case : kReaderCases) {
    SCOPED_TRACE(reader_case.what);
    // Rebuilt for each case, so one edit cannot reach the next.
    json reply = ValidReply();
    reader_case.edit(reply);
    if (reader_case.accepted) {
      EXPECT_NO_THROW(data::ClientUpdateInfo::FromJson(reply));
    } else {
      EXPECT_THROW(data::ClientUpdateInfo::FromJson(reply), json::exception);
    }
  }
  // A reply that is not an object must fail with the same json::exception as a bad field, so a
  // caller needs a single catch.
  EXPECT_THROW(data::ClientUpdateInfo::FromJson(json::array()), json::exception);
  EXPECT_THROW(data::ClientUpdateInfo::FromJson(json("text")), json::exception);
}

TEST(ClientUpdateInfoTest, FractionalSizeIsTruncated) {
  json reply = ValidReply();
  reply["components"][0]["size"] = 12.75;
  // The fraction is dropped, not rounded: 12.75 gives 12, where rounding would give 13.
  EXPECT_EQ(data::ClientUpdateInfo::FromJson(reply).components[0].size, 12u);
}

TEST(ClientUpdateInfoTest, WriterKeysAndKindsRoundTrip) {
  data::ClientUpdateInfo info;
  info.version = "3.1.0.5";
  info.components.push_back({std::numeric_limits<std::uint64_t>::max(), ComponentType::kEngine, "engine", "u", "m", "1"});
  // A type cast from a bare number is written as that number, -3, and comes back equal from the
  // round trip.
  info.components.push_back({7, static_cast<ComponentType>(-3), "odd", "u2", "m2", "2"});

  const json written = info.ToJson();
  // An exp_id that was not set leaves no key, while one set to an empty text is written as "". The
  // two stay distinct through the round trips below.
  EXPECT_FALSE(written.contains("exp_id"));
  EXPECT_EQ(written.dump(),
            R"({"components":[{"md5":"m","name":"engine","size":18446744073709551615,"type":2,"url":"u","version":"1"},)"
            R"({"md5":"m2","name":"odd","size":7,"type":-3,"url":"u2","version":"2"}],"version":"3.1.0.5"})");
  EXPECT_TRUE(written["components"][0]["size"].is_number_unsigned());
  EXPECT_EQ(data::ClientUpdateInfo::FromJson(written), info);

  info.exp_id = "";
  EXPECT_EQ(info.ToJson()["exp_id"], "");
  EXPECT_EQ(data::ClientUpdateInfo::FromJson(info.ToJson()), info);
}

TEST(InstallStatusReportTest, DefaultRecordWritesPlainFieldsAndTwoDefaults) {
  // Two of the optional fields start out set, gameType at 0 and installing_market at false, and so
  // appear here; the optional fields without a value leave no key at all.
  EXPECT_EQ(InstallStatusReport{}.ToJson().dump(),
            R"({"actualPkgname":"","completedLength":"","downloadSpeed":"","engineProgress":false,"gameType":0,)"
            R"("installing_market":false,"percent":"","pkgname":"","status":"","totalLength":""})");
}

TEST(InstallStatusReportTest, FullRecordWritesEveryKeyWithItsKind) {
  InstallStatusReport report;
  report.pkgname = "com.doruvave.install.Brenvik";
  report.status = "Installing";
  report.percent = "1.500000";
  report.engineProgress = true;
  report.engine_name = "engine";
  report.gameType = 3;
  report.installing_market = true;
  report.last_modify_utc_ms = std::numeric_limits<std::uint64_t>::max();
  report.source = "Brenvik";
  report.code = -2;
  report.notify_source = 2;
  report.recommend_id = "rid";
  // The members are in the order percent, completed, total, speed, unlike the sorted keys of the
  // dump below. 0.5 is exact in binary, so the float prints without stray digits.
  report.progress_info = ProgressInfo{0.5f, 10, 20, 30};
  report.first_launch = false;
  report.applet_report_info = AppletReportInfo{};
  report.applet_report_info->appname = "app";
  report.applet_report_info->is_tqgamead = 1;
  report.from_source = "desk";

  const json written = report.ToJson();
  // Ten keys of the default record plus the ten optional ones set above; the plain fields left
  // empty here still count.
  EXPECT_EQ(written.size(), 20u);
  EXPECT_EQ(written["engineProgress"], true);
  EXPECT_EQ(written["gameType"], 3);
  EXPECT_EQ(written["code"], -2);
  EXPECT_TRUE(written["last_modify_utc_ms"].is_number_unsigned());
  EXPECT_EQ(written["last_modify_utc_ms"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(written["first_launch"], false);
  EXPECT_EQ(written["progress_info"].dump(),
            R"({"completed_length":10,"download_speed":30,"percent":0.5,"total_length":20})");
  EXPECT_EQ(written["applet_report_info"].dump(), R"({"appname":"app","is_tqgamead":1})");
  EXPECT_EQ(AppletReportInfo{}.ToJson(), json::object());

  // Clearing the two preset fields removes their keys, so a default value is written because it is
  // set and not because the writer adds it.
  report.gameType.reset();
  report.installing_market.reset();
  EXPECT_FALSE(report.ToJson().contains("gameType"));
  EXPECT_FALSE(report.ToJson().contains("installing_market"));
}

// The states fall into three groups: stored as Installed, stored as paused, and not stored. The
// match is case-sensitive, so "installed" stores nothing although "Installed" does, and an empty
// status stores nothing either. A failed launch or a pending update still counts as Installed,
// while an unfinished install or uninstall becomes paused.
TEST(InstallStatusReportTest, PersistedStateMapping) {
  const struct {
    const char* status;
    const char* stored;  // nullptr: nothing is stored
  } cases[] = {
      {"Installed", "Installed"},    {"paused", "paused"},          {"NeedUpdate", "Installed"},
      {"BeginLaunch", "Installed"},  {"CompleteLaunch", "Installed"}, {"LaunchError", "Installed"},
      {"BeginInstall", "paused"},    {"InstallError", "paused"},    {"Installing", "paused"},
      {"BeginUninstall", "paused"},  {"UnInstalling", "paused"},    {"UnInstallError", "paused"},
      {"active", "paused"},          {"error", "paused"},           {"complete", "paused"},
      {"INIT", nullptr},             {"EndUninstall", nullptr},     {"waiting", nullptr},
      {"removed", nullptr},          {"", nullptr},                 {"installed", nullptr},
  };
  for (const auto& mapping : cases) {
    SCOPED_TRACE(mapping.status);
    InstallStatusReport report;
    report.pkgname = "pkg";
    report.status = mapping.status;
    // Set so that the comparison of the whole JSON would notice a field lost on the way.
    report.percent = "12.000000";
    report.recommend_id = "rid";
    const auto persisted = ToPersistedInstallState(report);
    if (mapping.stored == nullptr) {
      EXPECT_FALSE(persisted);
      continue;
    }
    ASSERT_TRUE(persisted);
    EXPECT_EQ(persisted->status, mapping.stored);
    // Only the status changes.
    report.status = mapping.stored;
    EXPECT_EQ(persisted->ToJson(), report.ToJson());
  }
}

}  // namespace
