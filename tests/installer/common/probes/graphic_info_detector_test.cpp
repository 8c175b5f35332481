// Graphics facts: the vendor class, the registry loads and saves, the matching of dxdiag cards,
// and the refresh that runs the assistant peer from the client component's folder.
#include <atomic>
#include <chrono>
#include <thread>

#include "common/probes/graphic_info_detector.h"
#include "common/config/registry_helper.h"
#include "probe_test.h"

namespace {

// The same path is used under HKCU and HKLM; the tests write to either hive to see which one a
// load takes.
const std::wstring kAssistantKey = L"SOFTWARE\\Halvex\\Corvane\\Env\\GraphicInfo\\CorvaneAssistant.exe";
const std::wstring kDxdiagKey = L"SOFTWARE\\Halvex\\Corvane\\Env\\GraphicInfo\\dxdiag.exe";

// Facts about the graphics card travel from the registry or the assistant into the one detector,
// and a case reads them back as a copy through GetFacts. LoadOpenglInfo supplies the vendor and
// renderer that matching relies on, so it comes before MatchDxdiagCards or
// CollectSecondGraphicCardInfo. The assistant is a peer program whose behaviour is set with
// Describe and whose runs are counted in the journal.
class GraphicsTest : public ProbeTest {
 protected:
  static void InstallAssistant() { Place(Built("testbed/peers/graphics/CorvaneAssistant.exe"), ComponentFolder(), L"CorvaneAssistant.exe"); }

  // Only the minor number varies; the version text stays 4.6.0 whatever is passed, so the two can
  // disagree without harm to these cases.
  static void StoreOpengl(HKEY hive, const std::wstring& vendor, const std::wstring& renderer, std::uint64_t minor) {
    registry::WriteString(hive, kAssistantKey, L"OpenglVendor", vendor);
    registry::WriteString(hive, kAssistantKey, L"OpenglRenderer", renderer);
    registry::WriteString(hive, kAssistantKey, L"OpenglVersion", L"4.6.0");
    registry::WriteQword(hive, kAssistantKey, L"OpenglMajorVersion", 4);
    registry::WriteQword(hive, kAssistantKey, L"OpenglMinorVersion", minor);
  }

  // Stores the time of the last check as milliseconds since the epoch, set back by the given age,
  // so a case can stand on either side of the limit without waiting.
  static void SetStampAgeMs(std::int64_t age_ms) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    registry::WriteQword(HKEY_CURRENT_USER, L"SOFTWARE\\Halvex\\Corvane\\Duration",
                         L"FetchOpenglInfoCorvaneAssistant.exe", static_cast<std::uint64_t>(now.count() - age_ms));
  }

  // With exit code 1000 the detector is content after one run; another code, such as 7, makes it
  // try again.
  static nlohmann::json Assistant(int exit_code) {
    return {{"exit_code", exit_code},
            {"stamp", true},
            {"opengl", {{"vendor", "NVIDIA Corporation"}, {"renderer", "NVIDIA GeForce RTX 3060/PCIe/SSE2"},
                        {"version", "4.6.0 NVIDIA 536.23"}, {"major", 4}, {"minor", 6}}}};
  }
};

TEST(GraphicsVendorTest, ClassFromVendorAndRenderer) {
  // The vendor text decides before the renderer, hence NVIDIA in the first row despite "AMD
  // Radeon". Matching is mostly by exact case: "intel" is UNKNOWN, yet the lower-case Microsoft
  // renderer is recognised.
  const struct {
    const char* vendor;
    const char* renderer;
    const char* expected;
  } cases[] = {
      {"NVIDIA Corporation", "AMD Radeon", "NVIDIA"},   {"ATI Technologies Inc.", "", "AMD"},
      {"", "Radeon RX 580", "AMD"},                     {"Intel", "Intel(R) UHD Graphics 630", "Intel"},
      {"Qualcomm", "Adreno 690", "Qualcomm"},           {"", "microsoft basic render driver", "Microsoft"},
      {"intel", "", "UNKNOWN"},                         {"", "", "UNKNOWN"},
      {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", "UNKNOWN"},
      {"VMware, Inc.", "SVGA3D; build: RELEASE;  LLVM;", "UNKNOWN"},
      {"", "PLATINUM", "AMD"},  // the capitals ATI inside any word
  };
  for (const auto& c : cases) EXPECT_EQ(GetGraphicsVendor(c.vendor, c.renderer), c.expected) << c.vendor << "|" << c.renderer;
}

TEST_F(GraphicsTest, LoadsTakeHkcuThenHklmAndCountCards) {
  registry::WriteString(HKEY_CURRENT_USER, kAssistantKey, L"OpenglVendor", L"");
  StoreOpengl(HKEY_LOCAL_MACHINE, L"Intel", L"Intel(R) Iris(R) Xe Graphics", 6);
  // The two hives now each hold part of the facts. The fallback works value by value, so the
  // result mixes the vendor from HKLM with the renderer from HKCU.
  registry::WriteString(HKEY_CURRENT_USER, kAssistantKey, L"OpenglRenderer", L"Intel(R) UHD Graphics");
  auto& detector = GraphicInfoDetector::GetInstance();
  EXPECT_TRUE(detector.LoadOpenglInfo());
  GraphicFacts facts = detector.GetFacts();
  EXPECT_EQ(facts.opengl_vendor, "Intel");                       // empty in HKCU: HKLM's text
  EXPECT_EQ(facts.opengl_renderer, "Intel(R) UHD Graphics");     // HKCU first
  EXPECT_EQ(facts.vendor_class, "Intel");
  EXPECT_EQ(facts.opengl_minor, 6);

  // HKCU has no minor number, so this zero is what the load finds, and it makes the load report
  // false although the other values are present.
  registry::WriteQword(HKEY_LOCAL_MACHINE, kAssistantKey, L"OpenglMinorVersion", 0);  // OpenGL 4.0
  EXPECT_FALSE(detector.LoadOpenglInfo());

  // -1 means that nothing is written, so that row has to come first: later rows leave their value
  // behind. A missing count and a stored 0 both read as 1.
  for (const auto& [stored, expected] : std::vector<std::pair<std::int64_t, int>>{{-1, 1}, {0, 1}, {1, 1}, {3, 3}}) {
    if (stored >= 0) registry::WriteQword(HKEY_LOCAL_MACHINE, kDxdiagKey, L"GraphicCardCount", stored);
    detector.LoadDxdiagInfo();
    EXPECT_EQ(detector.GetFacts().card_count, expected) << stored;
  }
}

TEST_F(GraphicsTest, NothingStoredGivesEmptyFacts) {
  // The case calls no load itself, yet the version is no longer its initial text, so a load has
  // taken place by the time the facts are returned.
  const GraphicFacts facts = GraphicInfoDetector::GetInstance().GetFacts();
  EXPECT_EQ(facts.opengl_version, "");  // not the initial "0.0.0"
  EXPECT_EQ(facts.vendor_class, "UNKNOWN");
  EXPECT_EQ(facts.card_count, 1);
  EXPECT_FALSE(facts.done);
}

TEST_F(GraphicsTest, MatchingPicksDriverCardAndSecondCard) {
  const DxdiagCard intel{" Intel(R) UHD Graphics 630", " Intel Corporation", " 31.0.101.2111", " 6/2/2023 12:00:00 AM"};
  const DxdiagCard nvidia{" NVIDIA GeForce GTX 1650", " NVIDIA", " 31.0.15.3623", " 5/1/2023 12:00:00 AM"};
  // OpenGL runs on the Intel card in every row, so its driver version is expected wherever it
  // stands in the list, and the other card becomes the second one.
  const struct {
    std::vector<DxdiagCard> cards;
    const char* driver;
    const char* second;
    int count;
  } cases[] = {
      {{intel, nvidia}, " 31.0.101.2111", " NVIDIA GeForce GTX 1650", 2},
      {{nvidia, intel}, " 31.0.101.2111", " NVIDIA GeForce GTX 1650", 2},
      {{intel}, " 31.0.101.2111", "", 1},
      {{nvidia}, "", "", 1},  // no Intel card: driver fields stay
  };
  for (const auto& c : cases) {
    // Matching stores its result, so without this the NVIDIA card of the second row would be
    // loaded again in the third, where no second card is expected.
    registry::DeleteTree(HKEY_CURRENT_USER, kDxdiagKey);
    registry::DeleteTree(HKEY_LOCAL_MACHINE, kDxdiagKey);
    StoreOpengl(HKEY_CURRENT_USER, L"Intel", L"Intel(R) UHD Graphics 630", 6);
    auto& detector = GraphicInfoDetector::GetInstance();
    detector.LoadOpenglInfo();
    // With the keys emptied, this load also clears what the previous row left in the detector,
    // which lives on from row to row.
    detector.LoadDxdiagInfo();
    detector.MatchDxdiagCards(c.cards);
    const GraphicFacts facts = detector.GetFacts();
    EXPECT_EQ(facts.driver_version, c.driver);
    EXPECT_EQ(facts.second_renderer, c.second);
    EXPECT_EQ(facts.card_count, c.count);
    // What was matched is stored for the next process.
    EXPECT_EQ(ReadGraphicInfoString(L"SecondGCRenderer", true), c.second);
    EXPECT_EQ(ReadGraphicInfoNumber(L"GraphicCardCount", true), static_cast<std::uint64_t>(c.count));
  }
}

TEST_F(GraphicsTest, RefreshRunsTheAssistantRestrictedWhenTheStampIsOld) {
  InstallAssistant();
  Describe({{"assistant", Assistant(1000)}});
  auto& detector = GraphicInfoDetector::GetInstance();
  // No stamp has been set, which counts as old, so the assistant is run, and the facts it stored
  // are loaded before this returns.
  detector.WaitForInfo();
  const GraphicFacts facts = detector.GetFacts();
  EXPECT_TRUE(facts.done);
  EXPECT_EQ(facts.vendor_class, "NVIDIA");
  EXPECT_EQ(facts.opengl_renderer, "NVIDIA GeForce RTX 3060/PCIe/SSE2");
  const auto runs = Journal("assistant_run");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0]["elevated"].get<bool>());
  // The second argument is the name of the calling program, here the test program.
  EXPECT_EQ(runs[0]["arguments"], nlohmann::json({"--check-opengl-process", "probes_tests"}));
  const std::wstring assistant = ComponentFolder() + L"\\CorvaneAssistant.exe";
  // The value is named by the assistant's full path, so the preference applies to this copy only.
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, L"Software\\Microsoft\\DirectX\\UserGpuPreferences", assistant, L""),
            L"GpuPreference=2;");
}

TEST_F(GraphicsTest, AssistantFailingFirstIsTriedOnceMoreRestricted) {
  InstallAssistant();
  Describe({{"assistant", Assistant(7)}});
  EXPECT_EQ(GraphicInfoDetector::GetInstance().CheckOpenglProcess(), 7);
  const auto runs = Journal("assistant_run");
  // Two runs and no third: the second failure is final, and its exit code is what the caller gets.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_FALSE(runs[1]["elevated"].get<bool>());
}

TEST_F(GraphicsTest, RecentStampSkipsTheCheck) {
  InstallAssistant();
  Describe({{"assistant", Assistant(1000)}});
  // 15 days * 24 hours * 3600 seconds * 1000.
  const std::int64_t fifteen_days = 1'296'000'000;
  // The minute of slack keeps the time the test itself takes from carrying the age over the limit.
  // On the other side passing time only helps, so one second is enough.
  SetStampAgeMs(fifteen_days - 60'000);  // not yet 15 days
  GraphicInfoDetector::GetInstance().FetchOpenglInfo();
  EXPECT_TRUE(Journal("assistant_run").empty());
  // A skipped check still ends with done set; it says that fetching is finished, not that the
  // assistant ran.
  EXPECT_TRUE(GraphicInfoDetector::GetInstance().GetFacts().done);
  SetStampAgeMs(fifteen_days + 1'000);
  GraphicInfoDetector::GetInstance().FetchOpenglInfo();
  EXPECT_EQ(Journal("assistant_run").size(), 1u);
}

TEST_F(GraphicsTest, WithoutAnAssistantInTheComponentFolderNothingRuns) {
  EXPECT_EQ(FindAssistantExe(), L"");
  GraphicInfoDetector::GetInstance().WaitForInfo();  // returns at once
  EXPECT_FALSE(GraphicInfoDetector::GetInstance().GetFacts().done);
  GraphicInfoDetector::GetInstance().FetchOpenglInfo();
  // Unlike WaitForInfo, a direct fetch marks the facts as done even though there was nothing to
  // run.
  EXPECT_TRUE(GraphicInfoDetector::GetInstance().GetFacts().done);
  // A missing assistant gives the same code as a successful run, so the code alone does not prove
  // that one took place; the empty journal does.
  EXPECT_EQ(GraphicInfoDetector::GetInstance().CheckOpenglProcess(), 1000);
  EXPECT_TRUE(Journal("assistant_run").empty());
}

}  // namespace

namespace {

TEST_F(GraphicsTest, ReadersCopyWhileLoadsAndMatchingWrite) {
  StoreOpengl(HKEY_CURRENT_USER, L"Intel", L"Intel(R) UHD Graphics 630", 6);
  auto& detector = GraphicInfoDetector::GetInstance();
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      const GraphicFacts facts = detector.GetFacts();
      // The vendor goes from empty to "Intel" and is never anything else here, so another text
      // would mean a copy taken in the middle of a write.
      EXPECT_TRUE(facts.opengl_vendor.empty() || facts.opengl_vendor == "Intel");
    }
  });
  // Nothing in this loop may leave the case early: destroying a thread that has not been joined
  // ends the program.
  for (int i = 0; i < 20; ++i) {
    detector.LoadOpenglInfo();
    detector.LoadDxdiagInfo();
    detector.MatchDxdiagCards({{" Intel(R) UHD", " Intel", " 1", " d"}, {" NVIDIA", " NVIDIA", " 2", " e"}});
  }
  stop = true;
  reader.join();
  EXPECT_EQ(detector.GetFacts().second_vendor, " NVIDIA");
}

TEST_F(GraphicsTest, SecondCardCollectionReadsDxdiagAndMatchesOnce) {
  Describe({{"display_devices",
             {{{"name", "Intel(R) UHD Graphics 630"}, {"manufacturer", "Intel Corporation"},
               {"driver_version", "31.0.101.2111"}, {"driver_date", "6/2/2023"}},
              {{"name", "NVIDIA GeForce GTX 1650"}, {"manufacturer", "NVIDIA"}, {"driver_version", "31.0.15.3623"},
               {"driver_date", "5/1/2023"}}}}});
  StoreOpengl(HKEY_CURRENT_USER, L"Intel", L"Intel(R) UHD Graphics 630", 6);
  auto& detector = GraphicInfoDetector::GetInstance();
  // Without the Intel vendor loaded first, the matching could not tell which of the two cards
  // OpenGL uses.
  detector.LoadOpenglInfo();
  detector.CollectSecondGraphicCardInfo();
  GraphicFacts facts = detector.GetFacts();
  EXPECT_EQ(facts.driver_version, " 31.0.101.2111");
  EXPECT_EQ(facts.driver_date, " 6/2/2023 12:00:00 AM");
  EXPECT_EQ(facts.second_vendor, " NVIDIA");
  EXPECT_EQ(facts.card_count, 2);
  EXPECT_TRUE(detector.HasSecondGraphicCardInfo());
  // Matching happens once per process: later card lists change nothing.
  detector.ApplyDxdiagCards({{" AMD Radeon", " AMD", " 1", " 1/1/2020"}, {" B", " B", " 2", " 2/2/2020"}});
  // The collection above has used up the one matching, so ApplyDxdiagCards ignores this list.
  // MatchDxdiagCards has no such limit when called directly, which is why the threaded case can
  // call it 20 times.
  EXPECT_EQ(detector.GetFacts().second_vendor, " NVIDIA");
}

}  // namespace
