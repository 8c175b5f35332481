// The real install window in this process, driven through the kit's test driver: the install
// location picked on SSD, hard-disk and USB drives with its tips, the options written when the
// install starts, the carousel turning with the test clock, the app's name and icon from the
// app-detail service, and the completion's two roads to the store client (its environment check
// with the resume task, or the app install followed by the completion card once it exits).
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

#include "backend/post_service.h"
#include "common/base/file_helper.h"
#include "common/base/logger.h"
#include "common/config/multi_inst.h"
#include "common/config/once_mark.h"
#include "common/config/registry_helper.h"
#include "common/base/text_util.h"
#include "global_config.h"
#include "store_peer_files.h"
#include "tool/auto_continue_install.h"
#include "win32/system_root.h"
#include "window_fixture.h"
#include "wrapper/install_location.h"

namespace window_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Drives the real install window by its control names and checks what it shows, what it writes to
// GlobalConfig, what the back end was asked for and how the store client was started. A test first
// sets up the config, drives and served files, then gives Run a callback that acts while the
// window is alive; checks after Run see what the window left behind. Answers to modal windows are
// registered before the click that opens them. Time moves by AdvanceClock, so carousel turns and
// the store watch need no real waiting for their periods.
json Drive(const char* letter, int disk, bool ssd, const char* bus = "sata") {
  json drive = {{"letter", letter}, {"disk_number", disk}, {"solid_state", ssd}, {"trim", ssd}, {"bus", bus}};
  if (!ssd) drive["rotation_rate"] = 7200;
  return drive;
}

class InstallWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // C: the solid-state drive start-up chose, D: a hard disk, E: a USB stick.
    platform::SystemRoot::Get().PatchMachine(
        {{"drives", json::array({Drive("C", 0, true), Drive("D", 1, false), Drive("E", 2, true, "usb")})}});
    // The picker is to choose these folders, so they have to exist on the described drives first.
    fs::create_directories(root_.Path() / "drives" / "D" / "Games");
    fs::create_directories(root_.Path() / "drives" / "E");
    GlobalConfig& config = GlobalConfig::Instance();
    // Both values have to agree with the drive table above: C is its only local solid-state drive,
    // and the tip for a pick on D names it.
    config.install_drive = L'C';
    config.ssd_drives = {L'C'};
  }

  // Picks `folder` in the picker that the browse button opens.
  void Browse(HWND window, const std::wstring& folder) {
    // The answer is registered before the click, because the picker is modal and runs inside it;
    // the other way round nobody would answer it.
    driver_.AnswerModal(DuiLib::kFolderPickerClass,
                        [this, folder](HWND picker) { EXPECT_TRUE(driver_.ChooseFolder(picker, folder)) << folder; });
    EXPECT_TRUE(driver_.Click(window, L"browse_btn"));
  }

  // Returned by value, so a result is a snapshot; the waits below call this again in every round
  // to see the downloads progress.
  static std::vector<CarouselImage> Carousel() { return GlobalConfig::Instance().carousel_images.Get(); }
  static void SetCarousel(const std::vector<std::string>& urls) {
    std::vector<CarouselImage> images;
    // An entry starts not loaded and without a local path. The window's download fills these in,
    // and the tests wait on them.
    for (const auto& url : urls) images.push_back({false, url, L""});
    GlobalConfig::Instance().carousel_images.Set(images);
  }
  static std::wstring Resources() { return MultiInst::GetTempDir(TempSubDir::kInstallResources); }
};

TEST_F(InstallWindowTest, CustomLocationTipsFollowTheDriveKind) {
  Run(
      [&](HWND window) {
        // The location edit and the browse button are used only after the custom card has been
        // expanded.
        ASSERT_TRUE(driver_.Click(window, L"expand_btn"));
        EXPECT_EQ(Text(window, L"install_path_edit"), L"C:\\Program Files\\Halvex\\Corvane");

        // A hard disk while an SSD was found: taken, with the SSD tip.
        AnswerNextBox();
        Browse(window, L"D:\\Games");
        EXPECT_EQ(Text(window, L"install_path_edit"), L"D:\\Games\\Corvane");
        // The count runs on over the whole test: still 1 after the pick on C means that pick
        // showed no box, and 2 after the USB stick means one more.
        EXPECT_EQ(boxes_, 1);
        EXPECT_EQ(box_title_, L"安装建议");
        EXPECT_EQ(box_content_, SsdTipText(L'D', L'C'));

        // The SSD itself: taken without a tip.
        Browse(window, L"C:\\");
        EXPECT_EQ(Text(window, L"install_path_edit"), L"C:\\Corvane");
        EXPECT_EQ(boxes_, 1);

        // A USB stick: the removable tip, the location stays.
        AnswerNextBox();
        Browse(window, L"E:\\");
        EXPECT_EQ(boxes_, 2);
        EXPECT_EQ(box_content_, RemovableTipText(L'E'));
        // The location that stays is the last accepted pick, not the default the window opened
        // with.
        EXPECT_EQ(Text(window, L"install_path_edit"), L"C:\\Corvane");

        // A cancelled picker changes nothing.
        driver_.AnswerModal(DuiLib::kFolderPickerClass,
                            [this](HWND picker) { EXPECT_TRUE(driver_.Click(picker, L"cancel_btn")); });
        EXPECT_TRUE(driver_.Click(window, L"browse_btn"));
        EXPECT_EQ(Text(window, L"install_path_edit"), L"C:\\Corvane");
        EXPECT_EQ(boxes_, 2);
        // Picking alone configures nothing.
        EXPECT_EQ(GlobalConfig::Instance().install_dir.Get(), L"C:\\Program Files\\Halvex\\Corvane");
        // No install was started, so no engine run will end the window and the test has to close
        // it.
        Quit(window);
      },
      false);
}

TEST_F(InstallWindowTest, OptionsAndLocationAreWrittenWhenTheInstallStarts) {
  GlobalConfig& config = GlobalConfig::Instance();
  // Reads the config anew at every call, so a check sees the option as the last click left it.
  const auto option = [&config](auto member) { return config.install_config.Get().*member; };
  Run([&](HWND window) {
    // The install button stays disabled until the agreement is ticked on the next line.
    EXPECT_FALSE(driver_.Query(window, L"install_btn")->enabled);
    ASSERT_TRUE(driver_.Click(window, L"authorize_option"));
    ASSERT_TRUE(driver_.Click(window, L"expand_btn"));
    for (const wchar_t* name : {L"start_menu_option", L"desktop_link_option", L"auto_start_option"})
      EXPECT_TRUE(driver_.Query(window, name)->selected) << name;

    ASSERT_TRUE(driver_.Click(window, L"desktop_link_option"));
    // Options reach the config at the click, before the install starts; the location differs and
    // waits for the install button.
    EXPECT_EQ(option(&InstallConfig::create_desktop_link), 0);
    EXPECT_TRUE(config.desktop_link_created);
    ASSERT_TRUE(driver_.Click(window, L"desktop_link_option"));
    EXPECT_EQ(option(&InstallConfig::create_desktop_link), 1);
    // The third click leaves the link unticked (1 to 0, to 1, to 0). The option check after the
    // run and the lasting mark depend on this final state.
    ASSERT_TRUE(driver_.Click(window, L"desktop_link_option"));
    ASSERT_TRUE(driver_.Click(window, L"start_menu_option"));
    EXPECT_EQ(option(&InstallConfig::create_start_menu_link), 0);
    AnswerNextBox();
    Browse(window, L"D:\\Games");
    // The edit already shows the picked folder, but the configured one is still the default; only
    // the click on the install button below moves it over.
    EXPECT_EQ(config.install_dir.Get(), L"C:\\Program Files\\Halvex\\Corvane");

    ASSERT_TRUE(driver_.Click(window, L"install_btn"));
    EXPECT_FALSE(driver_.Query(window, L"install_btn")->enabled);
    EXPECT_TRUE(driver_.Query(window, L"installing_card")->shown);
    EXPECT_EQ(config.install_dir.Get(), L"D:\\Games\\Corvane");
  });
  // The engine ran and completed; the window finished on its own.
  ASSERT_NE(engine_, nullptr);
  EXPECT_TRUE(engine_->Started());
  EXPECT_EQ(option(&InstallConfig::create_desktop_link), 0);
  EXPECT_EQ(option(&InstallConfig::create_start_menu_link), 0);
  // This option was not clicked, so it keeps the ticked state it had when the card opened.
  EXPECT_EQ(option(&InstallConfig::auto_start_market), 1);
  // The unticked desktop link is remembered for good.
  EXPECT_TRUE(OnceMark(L"pckio.sdk.desktop_link.mark").IsSet());
}

TEST_F(InstallWindowTest, CarouselTurnsWithTheTestClock) {
  SetCarousel({ServePicture("/carousel/a.png", 0xcc3333), ServePicture("/carousel/b.png", 0x33cc33)});
  // The test sets no app id, so the folder name is the channel followed by the instance name.
  const std::wstring folder = Resources() + L"\\2000_Corvane";
  Run(
      [&](HWND window) {
        // Both downloads have to be done before the install starts, since a set with a picture
        // that is not loaded is not shown, as the next test checks.
        ASSERT_TRUE(PumpUntil([] {
          const auto images = Carousel();
          return images[0].loaded && images[1].loaded;
        }));
        EXPECT_EQ(Carousel()[1].local_path, folder + L"\\carousel_1.png");
        ASSERT_TRUE(driver_.Click(window, L"authorize_option"));
        ASSERT_TRUE(driver_.Click(window, L"install_btn"));
        EXPECT_EQ(Image(window, L"display_card"), folder + L"\\carousel_0.png");

        // The card opens on picture 0, so four turns give 1, 2, 3 and 0 again. Only two pictures
        // were configured: places 2 and 3 keep the skin's, and the last turn checks the wrap back
        // to the first download.
        const struct {
          std::wstring image;
          int dot;
        } turns[] = {{folder + L"\\carousel_1.png", 1}, {L"img/carousel_2.png", 2}, {L"img/carousel_3.png", 3},
                     {folder + L"\\carousel_0.png", 0}};
        for (const auto& turn : turns) {
          driver_.AdvanceClock(5000ms);
          EXPECT_EQ(Image(window, L"display_card"), turn.image);
          // All four dots are checked at each turn, so a dot left lit from the turn before would
          // be caught.
          for (int dot = 0; dot < 4; ++dot) {
            EXPECT_EQ(Image(window, L"carousel_" + std::to_wstring(dot) + L"_btn"),
                      dot == turn.dot ? L"img/carousel_enable_btn.png" : L"img/carousel_disable_btn.png")
                << turn.image << " dot " << dot;
          }
        }
        // A dot jumps there; the timer goes on from it.
        ASSERT_TRUE(driver_.Click(window, L"carousel_3_btn"));
        EXPECT_EQ(Image(window, L"display_card"), L"img/carousel_3.png");
        // From picture 3 the next is 0. Had the timer gone on from picture 0, where the card stood
        // before the click, it would show carousel_1 now.
        driver_.AdvanceClock(5000ms);
        EXPECT_EQ(Image(window, L"display_card"), folder + L"\\carousel_0.png");
        // The engine is held until this call, so the installing card stays up through all the
        // turns.
        engine_->Release();
      },
      true, false);
}

TEST_F(InstallWindowTest, OnePictureThatCannotBeUsedKeepsTheSkinPictures) {
  std::string plain = ServePicture("/carousel/b.png", 0x33cc33);
  // Cuts "https" down to "http", which leaves an address the download refuses before any request.
  plain.replace(0, 5, "http");
  SetCarousel({ServePicture("/carousel/a.png", 0xcc3333), plain});
  Run(
      [&](HWND window) {
        ASSERT_TRUE(PumpUntil([] { return Carousel()[0].loaded; }));
        // A refused picture gets a local path too while `loaded` stays false, so the path is the
        // sign that its turn has come and gone.
        ASSERT_TRUE(PumpUntil([] { return !Carousel()[1].local_path.empty(); }));
        ASSERT_TRUE(driver_.Click(window, L"authorize_option"));
        ASSERT_TRUE(driver_.Click(window, L"install_btn"));
        // The first picture did load, yet the skin's is shown: downloaded pictures are used
        // together or not at all.
        EXPECT_EQ(Image(window, L"display_card"), L"img/carousel_0.png");
        driver_.AdvanceClock(5000ms);
        EXPECT_EQ(Image(window, L"display_card"), L"img/carousel_1.png");
        engine_->Release();
      },
      true, false);
  EXPECT_FALSE(Carousel()[1].loaded);
  EXPECT_TRUE(backend_->Requests("/carousel/b.png").empty()) << "an http address is never asked for";
}

TEST_F(InstallWindowTest, AppDetailNamesTheWindowAndShowsItsIcon) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.fetch_app_detail = true;
  config.install_config.Update([](InstallConfig& install) { install.app_id = "com.example.game"; });
  app_detail_->SetApp("com.example.game", {{"pkg_name", "com.example.game"},
                                            {"app_name", "星际远征"},
                                            {"icon", ServePicture("/icons/big.png", 0x112233)},
                                            {"downloader_icon", ServePicture("/icons/small.png", 0x445566)},
                                            {"game_type", 2}});
  Run(
      [&](HWND window) {
        // Looking the window up by its title and getting the same handle back proves that the
        // title is the app's name.
        EXPECT_EQ(FindWindowW(kWindowClass, L"星际远征"), window);
        EXPECT_TRUE(driver_.Query(window, L"app_logo_card")->shown);
        EXPECT_EQ(Text(window, L"app_install_name_label"), L"星际远征");
        EXPECT_EQ(Image(window, L"app_label"), Resources() + L"\\com.example.game.png");
        Quit(window);
      },
      false);
  EXPECT_EQ(config.install_config.Get().app_type, 2);
}

TEST_F(InstallWindowTest, AnIconThatCannotBeUsedLeavesTheSkinPicture) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.fetch_app_detail = true;
  config.install_config.Update([](InstallConfig& install) { install.app_id = "com.example.game"; });
  // These bytes decode to no picture. The detail below leaves `icon` empty, so this is the only
  // icon address on offer.
  backend_->SetFile({"/icons/noise.png", 4096, 9, std::nullopt});
  app_detail_->SetApp("com.example.game", {{"pkg_name", "com.example.game"},
                                            {"app_name", "星际远征"},
                                            {"icon", ""},
                                            {"downloader_icon", backend_->Url("/icons/noise.png")},
                                            {"game_type", 0}});
  Run(
      [&](HWND window) {
        // The name still comes from the lookup; a bad icon costs only the picture.
        EXPECT_EQ(Text(window, L"app_install_name_label"), L"星际远征");
        EXPECT_EQ(Image(window, L"app_label"), L"img/app_logo.png");
        Quit(window);
      },
      false);
  EXPECT_FALSE(fs::exists(*platform::HostPath(Resources() + L"\\com.example.game.png")));
}

// A slow app-detail service or icon server (each would take half a minute) holds the window back
// only for the lookup's few seconds: then it shows the configured name or the skin's picture.
class SlowAppDetailTest : public InstallWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SlowAppDetailTest, TheWindowShowsWithTheSkinsPicture) {
  const bool slow_lookup = GetParam();
  GlobalConfig& config = GlobalConfig::Instance();
  config.fetch_app_detail = true;
  config.install_config.Update([](InstallConfig& install) { install.app_id = "com.example.game"; });
  // An icon that decodes, dripping out at 2 KB/s.
  const fs::path file = root_.Path() / "pictures" / "slow.png";
  fs::create_directories(file.parent_path());
  // Noise hardly compresses, so the file stays near its raw size: 128 * 128 is 16384 pixels of
  // several bytes each, which takes tens of seconds at 2048 bytes a second. A plain picture could
  // shrink enough to arrive in time.
  const std::string icon = NoisePngBytes(128, 128);
  std::ofstream(file, std::ios::binary) << icon;
  backend::Fault drip;
  drip.rate_limit = 2048;
  backend_->SetDiskFile({"/icons/slow.png", file, drip});
  const json detail = {{"pkg_name", "com.example.game"},
                       {"app_name", "星际远征"},
                       {"icon", ""},
                       {"downloader_icon", backend_->Url("/icons/slow.png")},
                       {"game_type", 0}};
  app_detail_->SetApp("com.example.game", detail);
  if (slow_lookup) {
    // The answer holds the same detail as the other case, so only its slow arrival can keep the
    // name and icon from the window.
    const json answer = {{"data", {{"apps", {{"com.example.game", detail}}}}}};
    app_detail_->Script(backend::hostile::Dripped(backend::PostReply{200, answer.dump(), 0}, 8));
  }
  Run(
      [&](HWND window) {
        EXPECT_EQ(Text(window, L"app_install_name_label"), slow_lookup ? L"Halvex Kio" : L"星际远征");
        EXPECT_EQ(Image(window, L"app_label"), L"img/app_logo.png");
        Quit(window);
      },
      false);
  const auto requests = backend_->Requests("/icons/slow.png");
  // With a slow lookup the icon's address is not known in time and is not asked for. With a slow
  // icon there is one request, and fewer bytes than the file has show it was cut off.
  ASSERT_EQ(requests.size(), slow_lookup ? 0u : 1u);
  if (!slow_lookup) {
    EXPECT_LT(requests[0].bytes_sent, icon.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SlowAppDetailTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "SlowLookup" : "SlowIcon");
                         });

class CompletionTest : public InstallWindowTest {
 protected:
  void SetUp() override {
    InstallWindowTest::SetUp();
    // The started store stays alive for up to 60 s, long enough for the checks made while it runs;
    // the tests and TearDown end it sooner with StopAll.
    store_peer::WriteScript({{"lifetime_ms", 60000}});
    store_peer::Install(*platform::HostPath(MultiInst::GetInstance().GetComponentVersionDir(ComponentType::kStore, true)));
    GlobalConfig::Instance().install_config.Update([](InstallConfig& install) {
      install.app_id = "com.example.app";
      // Set to 0, unlike the ticked default seen in the options test, so that finding 0 in the
      // resume task proves the value was carried over.
      install.auto_start_market = 0;
    });
  }
  void TearDown() override {
    // The store processes are ended before the base class clears up the surroundings they run in.
    store_peer::StopAll();
    InstallWindowTest::TearDown();
  }

  static std::optional<json> StartedWith(const std::string& text) {
    return store_peer::WaitForLine([&text](const json& line) {
      return line.contains("command_line") && line["command_line"].get<std::string>().find(text) != std::string::npos;
    });
  }
  static std::wstring RunValue() {
    // The fallback is an empty string, so an absent value reads as empty; the test below takes
    // that to mean the log-on start is gone.
    return registry::ReadString(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                L"CorvaneInstaller", L"");
  }
};

TEST_F(CompletionTest, TheStoresEnvironmentCheckIsAskedForAndTheInstallKeptForTheNextLogOn) {
  // 5 is 4 + 1: the 4 shows up as is_show_progress and the 1 as is_request_envtest in the
  // report_info below. The next test leaves out the 1.
  GlobalConfig::Instance().ctrl_flags = 5;  // show progress, request the environment check
  // Both are filled inside the callback and checked after Run, because the task and the Run value
  // exist only while the window waits for the store's result.
  std::optional<ContinueInstallTask> task;
  std::wstring run_value;
  // Should the watch give up on the store before the test answers, its box is closed.
  AnswerNextBox();
  Run([&](HWND window) {
    ASSERT_TRUE(driver_.Click(window, L"authorize_option"));
    ASSERT_TRUE(driver_.Click(window, L"install_btn"));
    // The address is compared as encoded text, so the key order and the missing spaces of the JSON
    // count as well as its values.
    const std::string protocol =
        "corvane://client/openDeviceCheck?isSdk=false&source=installer&pkgname=com.example.app&silent=1&report_info=" +
        UrlEncode(R"({"is_relate_engine":false,"is_request_envtest":true,"is_show_progress":true})");
    bool asked = false;
    EXPECT_TRUE(PumpUntil([&] {
      asked = store_peer::CommandLines().size() == 1 &&
              store_peer::CommandLines()[0].find("\"" + protocol + "\"") != std::string::npos;
      return asked;
    })) << (store_peer::CommandLines().empty() ? "no store started" : store_peer::CommandLines()[0]);
    // The window waits for the result on the installing card.
    EXPECT_TRUE(IsWindow(window));
    // Taken before the result is delivered, since handling the result removes it.
    task = TryGetContinueInstallTaskInfo();
    run_value = RunValue();
    // The store's answer: the user cancelled the check.
    InstallCtrlMessage cancelled;
    cancelled.code = kStateEnvCheckCancelled;
    // The result is delivered straight to the window in place of a message from the store, and it
    // ends the wait and with it the run.
    window_->NotifyInstallCtrl(cancelled);
  });
  ASSERT_TRUE(task);
  EXPECT_EQ(task->count, 1);
  const json param = json::parse(task->installer_param);
  EXPECT_EQ(param["app_id"], "com.example.app");
  EXPECT_EQ(param["auto_start_market"], 0);
  EXPECT_NE(run_value.find(L"auto-continue-install"), std::wstring::npos) << WideToUtf8(run_value);
  // Handling the result took the task and the log-on start away again.
  EXPECT_FALSE(TryGetContinueInstallTaskInfo());
  EXPECT_EQ(RunValue(), L"");
}

TEST_F(CompletionTest, TheAppGoesToTheStoreAndTheCompletionCardEndsTheWindowOnceTheStoreExits) {
  GlobalConfig::Instance().ctrl_flags = 4;  // show progress only
  Run([&](HWND window) {
    ASSERT_TRUE(driver_.Click(window, L"authorize_option"));
    ASSERT_TRUE(driver_.Click(window, L"install_btn"));
    bool handed = false;
    EXPECT_TRUE(PumpUntil([&] {
      // The emptiness check has to come first: until the store has started there is no element 0
      // to read.
      handed = !store_peer::CommandLines().empty() &&
               store_peer::CommandLines()[0].find("installAndNoticeDownloader") != std::string::npos;
      return handed;
    }));
    // %22%3A is an encoded quote and colon, so this looks for show_env_check set to true inside
    // the encoded parameter.
    EXPECT_EQ(store_peer::CommandLines().at(0).find("show_env_check%22%3Atrue"), std::string::npos);
    EXPECT_TRUE(IsWindow(window));
    // The store client exits; the watch notices within its 5 s rounds and the window ends.
    store_peer::StopAll();
    EXPECT_TRUE(PumpUntil([&] {
      // The clock moves on in every round, because a single step could fall before the store
      // process is really gone and the watch would then wait for a next round.
      driver_.AdvanceClock(5000ms);
      return !IsWindow(window);
    }));
  });
  const std::string log = [] {
    // Reads at most 16 MiB (16 << 20 bytes). A log that cannot be read becomes an empty text, so
    // the search below fails as a normal expectation.
    const auto text = ReadFileBounded(Logger::Instance().FilePath(), 16 << 20);
    return text.value_or("");
  }();
  // The window ends on both roads, so the log line is what shows that this run took the one
  // without the check.
  EXPECT_NE(log.find("not do env check. true 0"), std::string::npos);
}

}  // namespace
}  // namespace window_test
