// The Install engine's stages: which components a run keeps, how the component list is
// obtained once (back end, or the record stored for the channel), which cached archives count,
// and the order and reasons of the install stage.
#include <gtest/gtest.h>

#include <fstream>

#include "common/config/oem_table.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

using nlohmann::json;

// Checks the stages both singly and through Main, following the component list from its source to
// its use. The list comes from a back end reply or from the record stored for the channel, is
// narrowed by the filter, and is then held by the engine for the download and install stages.
// Counting requests at kClientUpdatePath and reading Stored() shows which source was used and what
// became of the record. Tests that call DownloadStage directly call NotifyStart first, since Main
// is not there to start the run.
data::Component Typed(int type) {
  data::Component component;
  component.type = static_cast<ComponentType>(type);
  component.name = "t" + std::to_string(type);
  component.url = "https://127.0.0.1/t.7z";
  component.md5 = std::string(32, 'f');
  component.size = 10;
  return component;
}

// Keeps order and duplicates, so a comparison catches reordered components as well as lost ones.
std::vector<int> Types(const std::vector<data::Component>& components) {
  std::vector<int> types;
  for (const auto& component : components) types.push_back(static_cast<int>(component.type));
  return types;
}

// Type 1 is kept in each row. Engine type 1 adds 2 and 3, engine type 2 adds 4, and client type 4
// adds 4 to what the engine type already keeps, while -1 adds nothing.
TEST(ComponentSelectionTest, EngineAndClientTypeChooseTheComponents) {
  const struct {
    int engine_type;
    int client_type;
    std::vector<int> kept;
  } cases[] = {
      {0, -1, {1, 1}},
      {1, -1, {1, 2, 3, 1}},
      {2, -1, {1, 4, 1}},
      {0, 4, {1, 4, 1}},
      {1, 4, {1, 2, 3, 4, 1}},
  };
  for (const auto& c : cases) {
    std::vector<data::Component> components;
    // Type 1 stands at both ends to show that duplicates survive in place. Types 5, 0 and 13 are
    // kept by none of the rows.
    for (int type : {1, 2, 3, 4, 5, 0, 13, 1}) components.push_back(Typed(type));
    const std::size_t removed = Install::FilterComponents(components, c.engine_type, c.client_type);
    EXPECT_EQ(Types(components), c.kept) << c.engine_type << "/" << c.client_type;
    // Eight is the length of the list above: engine type 1 with client type 4 keeps five, so three
    // are reported as removed.
    EXPECT_EQ(removed, 8 - c.kept.size());
  }
}

class InstallStageTest : public EngineTest {
 protected:
  // Reads the table anew at each call, so it shows what an engine has stored or removed since; it
  // is empty when the channel has no record.
  static std::optional<data::ClientUpdateInfo> Stored() { return oem::OemTable().GetClientUpdateInfo(kChannel); }
  // Puts arbitrary bytes where a downloaded archive of that name would be. Binary mode keeps them
  // exactly as given.
  static void WriteArchive(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(HostComponentDir());
    std::ofstream(HostComponentDir() / (name + ".7z"), std::ios::binary) << bytes;
  }
};

TEST_F(InstallStageTest, TheListIsFetchedOnceAndNarrowedUnlessFullInstall) {
  // Type 9 is outside what the filter keeps, so it tells a narrowed list from a full one.
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 1000), ServeArchive("Other", 9, 1000)}, ""));
  auto engine = NewEngine();
  engine->NotifyStart();
  ASSERT_EQ(engine->DownloadStage(), 0);
  EXPECT_EQ(Types(engine->Components()), std::vector<int>{1});
  EXPECT_EQ(engine->TotalBytes(), Archive("CorvaneStore").size);
  EXPECT_EQ(GlobalConfig::Instance().GetExpId(), "Empty") << "an empty experiment id";
  // Answered from the list the engine already holds, which is why the request count below stays at
  // one.
  EXPECT_TRUE(engine->RequestCompInfo());
  EXPECT_EQ(Backend().Requests(backend::Scenario::kClientUpdatePath).size(), 1u);
  EXPECT_EQ(Stored()->components.size(), 2u) << "an sdk product keeps the whole reply for its channel";

  // The record was stored before narrowing, so a full install can get type 9 back from it without
  // asking the back end again.
  GlobalConfig::Instance().full_install = true;
  auto full = NewEngine();
  full->NotifyStart();
  ASSERT_EQ(full->DownloadStage(), 0);
  EXPECT_EQ(Types(full->Components()), (std::vector<int>{1, 9}));
  EXPECT_EQ(Backend().Requests(backend::Scenario::kClientUpdatePath).size(), 1u) << "the stored record was used";
}

TEST_F(InstallStageTest, WithoutSdkProductNothingIsStoredAndTheBackEndIsAsked) {
  Configure(1, "");
  oem::OemTable().SetClientUpdateInfo(kChannel, {"9.9.9.9", std::nullopt, {Typed(1)}});
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 1000)}));
  auto engine = NewEngine();
  EXPECT_EQ(engine->Main(), 0);
  EXPECT_EQ(Backend().Requests(backend::Scenario::kClientUpdatePath).size(), 1u);
  EXPECT_EQ(Stored()->version, "9.9.9.9");
  EXPECT_EQ(GlobalConfig::Instance().install_config.Get().corvane_main_version, "3.2.1.0");
}

TEST_F(InstallStageTest, AStoredRecordWithAnUnsafeComponentCountsAsAbsent) {
  data::Component unsafe = Typed(1);
  unsafe.name = "..\\..\\x";
  // One unsafe name discards the whole record. The run then asks the back end and succeeds,
  // whereas an unsafe name in a reply ends the run with 6.
  oem::OemTable().SetClientUpdateInfo(kChannel, {"9.9.9.9", std::nullopt, {unsafe}});
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 1000)}));
  EXPECT_EQ(NewEngine()->Main(), 0);
  EXPECT_EQ(Backend().Requests(backend::Scenario::kClientUpdatePath).size(), 1u);
  EXPECT_TRUE(WaitLogged("stored client update info refused: unsafe component name"));
}

TEST_F(InstallStageTest, CachedArchivesCountOnlyWithTheirMd5InAnyCase) {
  ReplyWith(ReplyBody({ServeArchive("A", 1, 3000, 1, 1), ServeArchive("B", 1, 3000, 1, 2), ServeArchive("C", 1, 3000, 1, 3)}));
  auto engine = NewEngine();
  engine->NotifyStart();
  ASSERT_EQ(engine->DownloadStage(), 0);
  EXPECT_TRUE(engine->CheckComponentCache());

  std::filesystem::remove(HostComponentDir() / "A.7z");
  // A is now missing, B has the wrong content and C is intact. A check that stopped at A would
  // leave B on disk, so B's removal proves that the loop goes on after a failure.
  WriteArchive("B", "not the archive");
  EXPECT_FALSE(engine->CheckComponentCache());
  EXPECT_FALSE(std::filesystem::exists(HostComponentDir() / "B.7z")) << "a wrong archive is deleted";
  EXPECT_TRUE(std::filesystem::exists(HostComponentDir() / "C.7z")) << "every component is examined";
  EXPECT_TRUE(WaitLogged("C.7z already download md5 "));
}

TEST_F(InstallStageTest, CachedArchiveWithUpperCaseMd5SkipsTheDownload) {
  json entry = ServeArchive("CorvaneStore", 1, 2000);
  std::filesystem::create_directories(HostComponentDir());
  // Placed under the name the download would use, so the cache check finds it before any transfer.
  std::filesystem::copy_file(Archive("CorvaneStore").path, HostComponentDir() / "CorvaneStore.7z");
  std::string upper = entry["md5"];
  // Changes just the case of the hex letters. A case-sensitive comparison would reject the cached
  // file and fetch the archive, and the request list below would not be empty.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  entry["md5"] = upper;
  ReplyWith(ReplyBody({entry}));
  auto engine = NewEngine();
  EXPECT_EQ(engine->Main(), 0);
  EXPECT_TRUE(Backend().Requests("/components/CorvaneStore.7z").empty());
}

TEST_F(InstallStageTest, InstallOnlyRunTakesTheStoredRecordAndRemovesIt) {
  // The first argument picks the stages: 2 installs only, 1 downloads only and 0 does both.
  Configure(2, "Brenvik");
  oem::OemTable().SetClientUpdateInfo(kChannel, {"4.0.0.0", "e1", {Typed(1), Typed(2)}});
  auto engine = NewEngine();
  EXPECT_EQ(engine->Main(), 0);
  EXPECT_EQ(engine->Steps(), (std::vector<std::string>{"SetPreRegistry", "ReleaseUnzipTool", "InstallComps",
                                                      "SetPostRegistry", "RegisterUninstall", "SetAutoStart"}));
  // There is one kStateInstalling for each of the two stored components, and no download state
  // because nothing is fetched.
  EXPECT_EQ(front_->Codes(), (std::vector<int>{kStateStart, kStateInstallStart, kStateInstalling, kStateInstalling,
                                               kStateInstallEnd, kStateComplete}));
  // An install-only run uses the record up, so another such run would need a new one.
  EXPECT_FALSE(Stored().has_value());
  EXPECT_TRUE(Backend().Requests().empty());
}

TEST_F(InstallStageTest, InstallOnlyRunWithoutARecordFailsWithACode) {
  // Without a product the stored record is not consulted; with one it is looked up and not found.
  // Both end with the same code.
  for (const std::string product : {"", "Brenvik"}) {
    Configure(2, product);
    auto engine = NewEngine();
    EXPECT_EQ(engine->Main(), kClientUpdateReplyUnusable) << "a run in state 100 never exits 0";
    EXPECT_EQ(engine->State(), kStateError);
    EXPECT_TRUE(engine->Steps().empty());
  }
  EXPECT_TRUE(WaitLogged("request compinfo fail"));
}

TEST_F(InstallStageTest, AFullRunKeepsTheStoredRecordAndStopsAtAFailingStep) {
  Configure(0, "Brenvik");
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 1000)}));
  auto engine = NewEngine();
  // Set before Main, which then fails at the step of this name.
  engine->failing_step = "SetPostRegistry";
  EXPECT_EQ(engine->Main(), kRegistryWriteFailed);
  // The failing step is itself recorded, and RegisterUninstall and SetAutoStart are not reached.
  EXPECT_EQ(engine->Steps(), (std::vector<std::string>{"SetPreRegistry", "ReleaseUnzipTool", "InstallComps",
                                                      "SetPostRegistry"}));
  EXPECT_EQ(engine->State(), kStateError);
  // Unlike an install-only run, this one leaves the record in place.
  EXPECT_TRUE(Stored().has_value());
  EXPECT_EQ(Backend().Requests(backend::Scenario::kClientUpdatePath).size(), 1u) << "the install stage reuses the list";
  EXPECT_TRUE(WaitLogged("set post registery fail"));
}

}  // namespace
}  // namespace engine_test
