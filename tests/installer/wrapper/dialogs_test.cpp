// The message box and the feedback dialog driven through the window kit's test driver: what
// each button returns, the layout with one, two or no buttons, the caption, the renders against
// the kit's reference images, the feedback links (web links only), the cancel notice a confirm
// sends to the store's client library, and a skin that lacks the dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/ipc/ipc_manager.h"
#include "dui/headless_driver.h"
#include "fixtures/child_process.h"
#include "fixtures/scratch_root.h"
#include "global_config.h"
#include "skin_window.h"
#include "win32/journal.h"
#include "win32/system_root.h"
#include "wrapper/feedback_tip_box.h"
#include "tool/feedback.h"
#include "wrapper/tiny_message_box.h"

namespace {

using DuiLib::HeadlessDriver;
using nlohmann::json;

constexpr wchar_t kBoxClass[] = L"corvane_install_messagebox";
constexpr wchar_t kFeedbackClass[] = L"corvane_install_feedback_box";
const FeedbackGroupInfo kGroup{"987654321", "https://join.zimo.com/group?k=abc&group_code=987654321"};

class DialogTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dui_test::LoadSkin());
    // The feedback buttons' diagnosis runs find no 7-Zip library here and upload nothing.
    platform::SystemRoot::Get().PatchMachine({{"settings", {{"feedback_base_url", "https://support.example"}}}});
  }
  void TearDown() override { EXPECT_TRUE(feedback::WaitForDiagnosisRuns(60000)); }

  // The quit box, answered by `answer` once it shows.
  UINT Quit(std::function<void(HWND)> answer, const std::wstring& cancel = L"取消", const std::wstring& confirm = L"退出",
            const FeedbackGroupInfo& group = kGroup) {
    driver_.AnswerModal(kBoxClass, std::move(answer));
    return TinyMessageBox::ShowModal(nullptr, "quit_install_card", "installing_card", L"退出安装",
                                     L"确定要退出安装Halvex Kio程序吗？", group, confirm, cancel);
  }

  UINT Feedback(std::function<void(HWND)> answer, const FeedbackGroupInfo& group = kGroup) {
    driver_.AnswerModal(kFeedbackClass, std::move(answer));
    return FeedbackTipBox::ShowModal(nullptr, "installing_card", group);
  }

  static std::vector<std::string> OpenedUrls() {
    std::vector<std::string> urls;
    for (const auto& entry : platform::journal::Read("url_opened")) urls.push_back(entry.value("url", ""));
    return urls;
  }

  HeadlessDriver driver_;
};

TEST_F(DialogTest, MessageBoxResultIsTheButtonClicked) {
  const struct {
    const char* button;
    UINT result;
  } cases[] = {{"confirm_btn", 1}, {"cancel_btn", 2}, {"close_btn", 8}};
  for (const auto& c : cases) {
    const std::wstring button(c.button, c.button + std::strlen(c.button));
    EXPECT_EQ(Quit([&](HWND box) { EXPECT_TRUE(driver_.Click(box, button)); }), c.result) << c.button;
  }
}

TEST_F(DialogTest, MessageBoxLaysOutOneTwoOrNoButtons) {
  // No cancel text: the confirm button alone, moved right.
  EXPECT_EQ(Quit(
                [&](HWND box) {
                  EXPECT_FALSE(driver_.Query(box, L"cancel_btn")->shown);
                  const auto confirm = driver_.Query(box, L"confirm_btn");
                  EXPECT_EQ(confirm->text, L"确定");
                  EXPECT_EQ(confirm->pos.left, 322);
                  EXPECT_TRUE(driver_.Click(box, L"confirm_btn"));
                },
                L"", L"确定"),
            1u);
  // Neither text: only the close button ends the box.
  EXPECT_EQ(Quit(
                [&](HWND box) {
                  EXPECT_FALSE(driver_.Click(box, L"confirm_btn"));
                  EXPECT_FALSE(driver_.Click(box, L"cancel_btn"));
                  EXPECT_TRUE(driver_.Click(box, L"close_btn"));
                },
                L"", L""),
            8u);
  // Two texts: both shown, confirm at its layout place.
  EXPECT_EQ(Quit([&](HWND box) {
              EXPECT_EQ(driver_.Query(box, L"title_label")->text, L"退出安装");
              EXPECT_EQ(driver_.Query(box, L"cancel_btn")->text, L"取消");
              EXPECT_EQ(driver_.Query(box, L"confirm_btn")->pos.left, 212);
              EXPECT_TRUE(driver_.Click(box, L"cancel_btn"));
            }),
            2u);
}

TEST_F(DialogTest, CaptionIsTheConfiguredDisplayName) {
  HWND found = nullptr;
  Quit([&](HWND box) {
    found = FindWindowW(kBoxClass, L"Halvex Kio");
    driver_.Click(box, L"close_btn");
  });
  EXPECT_NE(found, nullptr);
  auto& config = GlobalConfig::Instance().install_config;
  const InstallConfig saved = config.Get();
  config.Update([](InstallConfig& c) { c.display_name = "王者世界"; });
  Feedback([&](HWND box) {
    found = FindWindowW(kFeedbackClass, L"王者世界");
    driver_.Click(box, L"close_btn");
  });
  config.Set(saved);
  EXPECT_NE(found, nullptr);
}

TEST_F(DialogTest, RendersMatchTheReferences) {
  const auto render = [&](HWND dialog, const char* name) {
    const auto file = root_.Path() / (std::string(name) + ".png");
    ASSERT_TRUE(driver_.RenderToPng(dialog, file));
    EXPECT_TRUE(dui_test::MatchesReference(file, name));
    driver_.Click(dialog, L"close_btn");
  };
  Quit([&](HWND box) { render(box, "messagebox_two_buttons"); });
  const std::wstring hdd_tip =
      L"该目录位于机械硬盘D盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘C盘，以获得更流畅的体验";
  driver_.AnswerModal(kBoxClass, [&](HWND box) { render(box, "messagebox_one_button"); });
  TinyMessageBox::ShowModal(nullptr, "install_ssd_tip_card", "custom_install_card", L"安装建议", hdd_tip, kGroup,
                            L"确定", L"");
  Feedback([&](HWND dialog) { render(dialog, "feedback_box"); });
}

TEST_F(DialogTest, FeedbackLinkOpensTheGroupAndKeepsTheBoxOpen) {
  EXPECT_EQ(Quit([&](HWND box) {
              EXPECT_TRUE(driver_.Click(box, L"feedback_label"));
              EXPECT_TRUE(driver_.Click(box, L"feedback_icon"));
              EXPECT_TRUE(IsWindow(box));
              EXPECT_TRUE(driver_.Click(box, L"cancel_btn"));
            }),
            2u);
  EXPECT_EQ(OpenedUrls(), std::vector<std::string>(2, kGroup.group_link));

  // A group link that is no web address opens nothing (the shell would start a program).
  for (const char* link : {"C:\\Windows\\System32\\calc.exe", "file:///C:/evil.exe", "javascript:alert(1)",
                           "https://", "https://host/with space"}) {
    Quit(
        [&](HWND box) {
          driver_.Click(box, L"feedback_label");
          driver_.Click(box, L"close_btn");
        },
        L"取消", L"退出", FeedbackGroupInfo{"1", link});
  }
  EXPECT_EQ(OpenedUrls().size(), 2u);
}

TEST_F(DialogTest, FeedbackDialogResultIsTheButtonAndTheGroupLinkOpensOnJoin) {
  EXPECT_EQ(Feedback([&](HWND dialog) {
              EXPECT_TRUE(driver_.Query(dialog, L"diagnosis_option")->selected);
              // The option's label does nothing.
              EXPECT_TRUE(driver_.Click(dialog, L"diagnosis_label"));
              EXPECT_TRUE(IsWindow(dialog));
              EXPECT_TRUE(driver_.Click(dialog, L"joinzimo_btn"));
            }),
            1u);
  EXPECT_EQ(OpenedUrls(), std::vector<std::string>{kGroup.group_link});
  EXPECT_EQ(Feedback([&](HWND dialog) {
              EXPECT_TRUE(driver_.Click(dialog, L"diagnosis_option"));
              EXPECT_FALSE(driver_.Query(dialog, L"diagnosis_option")->selected);
              EXPECT_TRUE(driver_.Click(dialog, L"forum_btn"));
            }),
            2u);
  EXPECT_EQ(Feedback([&](HWND dialog) { EXPECT_TRUE(driver_.Click(dialog, L"close_btn")); }), 8u);
  // The forum button opened the feedback page; closing opened nothing.
  ASSERT_EQ(OpenedUrls().size(), 2u);
  EXPECT_TRUE(OpenedUrls()[1].starts_with("https://support.example/product/")) << OpenedUrls()[1];
}

TEST_F(DialogTest, MissingLayoutOrControlEndsTheDialogWithoutAnswer) {
  const auto folder = root_.Path() / "skin";
  std::filesystem::create_directories(folder);
  DuiLib::CPaintManagerUI::SetResourcePath(platform::WindowsPath(folder));
  DuiLib::CPaintManagerUI::SetResourceType(DuiLib::UILIB_FILE);
  EXPECT_EQ(Quit([](HWND) { ADD_FAILURE() << "no box without a layout"; }), 0u);
  std::ofstream(folder / "corvan_install_feedback_box.xml") << R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="474,220"><VerticalLayout><Button name="close_btn"/><Button name="joinzimo_btn"/></VerticalLayout></Window>)";
  EXPECT_EQ(Feedback([](HWND) { ADD_FAILURE() << "no dialog without its controls"; }), 0u);
  DuiLib::CPaintManagerUI::SetResourceType(DuiLib::UILIB_ZIPRESOURCE);
  EXPECT_FALSE(IsWindow(FindWindowW(kFeedbackClass, nullptr)));
}

// ipc::Init runs once per process: this suite keeps one root for all its tests.
class CancelNoticeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fixtures::ScratchRoot;
    ipc::Init(ipc::kClientInstaller);
  }
  static inline fixtures::ScratchRoot* root_ = nullptr;
};

TEST_F(CancelNoticeTest, EveryConfirmTellsTheStoreLibraryTheInstallIsCancelled) {
  ASSERT_TRUE(dui_test::LoadSkin());
  HeadlessDriver driver;
  const std::string ns = ipc::ProcessElevatedOnce() ? "Global" : "Local";
  fixtures::ChildProcess library({IPC_PEER, "listen", "20001", ns});
  ASSERT_EQ(library.ReadLine(5000), "ready");
  // A double click: the second click arrives before the box has closed.
  const auto double_click = [&](HWND box) {
    const auto pos = driver.Query(box, L"confirm_btn")->pos;
    const LPARAM at = MAKELPARAM((pos.left + pos.right) / 2, (pos.top + pos.bottom) / 2);
    for (int click = 0; click < 2; ++click) {
      PostMessageW(box, WM_LBUTTONDOWN, 0, at);
      PostMessageW(box, WM_LBUTTONUP, 0, at);
    }
    driver.RunUntilIdle();
  };
  for (const char* card : {"install_failed_card", "quit_install_card"}) {
    driver.AnswerModal(kBoxClass, double_click);
    ASSERT_EQ(TinyMessageBox::ShowModal(nullptr, card, "installing_card", L"t", L"c", kGroup, L"确定", L""), 1u);
    const json seen = json::parse(library.ReadLine(5000));
    EXPECT_EQ(seen["msg_id"], 80005);
    EXPECT_EQ(seen["from"], 10008);
    EXPECT_EQ(seen["to"], 20001);
    EXPECT_EQ(seen["handle_self_ipc"], true);
    // The record travels as JSON text inside the data.
    EXPECT_EQ(seen["data"], json("{\"product_id\":\"\",\"state\":\"cancel_install\"}")) << card;
  }
  // Neither the second click of a double click nor cancel and close sent anything: the next line
  // the library sees is the next confirm's.
  driver.AnswerModal(kBoxClass, [&](HWND box) { driver.Click(box, L"cancel_btn"); });
  TinyMessageBox::ShowModal(nullptr, "quit_install_card", "installing_card", L"t", L"c", kGroup, L"退出", L"取消");
  driver.AnswerModal(kBoxClass, [&](HWND box) { driver.Click(box, L"close_btn"); });
  TinyMessageBox::ShowModal(nullptr, "quit_install_card", "installing_card", L"t", L"c", kGroup, L"退出", L"取消");
  GlobalConfig::Instance().sdk_product = "Brenvik";
  driver.AnswerModal(kBoxClass, [&](HWND box) { driver.Click(box, L"confirm_btn"); });
  TinyMessageBox::ShowModal(nullptr, "lite_version_refuse_card", "install_start_card", L"t", L"c", kGroup, L"确定", L"");
  GlobalConfig::Instance().sdk_product.clear();
  EXPECT_EQ(json::parse(library.ReadLine(5000))["data"], json("{\"product_id\":\"Brenvik\",\"state\":\"cancel_install\"}"));
  library.CloseInput();
}

}  // namespace
