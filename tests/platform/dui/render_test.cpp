// Headless renders of the skin's windows in their main states, checked against the reference
// renders in reference/.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "dui/dui.h"
#include "dui/headless_driver.h"
#include "fixtures/scratch_root.h"
#include "skin_window.h"

namespace {

using DuiLib::CButtonUI;
using DuiLib::CControlUI;
using DuiLib::CProgressUI;
using dui_test::SkinWindow;

// One window state to render. The name serves as test name suffix, output file name and reference
// name, so it must be unique and use only letters, digits and underscores.
struct RenderCase {
  const char* name;
  const wchar_t* class_name;
  const wchar_t* skin;
  std::function<void(SkinWindow&)> arrange;
};

// GoogleTest finds this by argument lookup and prints the case's name in messages instead of the
// raw bytes of the struct.
void PrintTo(const RenderCase& c, std::ostream* out) { *out << c.name; }

// Swaps the start cards for the progress cards. Text and value are set separately, so a percentage
// in the text has to be kept in step with the value by the caller.
void ShowInstalling(SkinWindow& w, const wchar_t* text, int value, int dot) {
  w.FindControl(L"main_display_card")->SetVisible(false);
  w.FindControl(L"install_start_card")->SetVisible(false);
  w.FindControl(L"installing_display_card")->SetVisible(true);
  w.FindControl(L"installing_card")->SetVisible(true);
  // The same index picks the large picture and the lit button: dot 2 shows img/carousel_2.png and
  // lights carousel_2_btn, while buttons 0, 1 and 3 get the disabled image.
  w.FindControl(L"display_card")->SetBkImage(L"img/carousel_" + std::to_wstring(dot) + L".png");
  for (int i = 0; i < 4; ++i) {
    w.FindControl(L"carousel_" + std::to_wstring(i) + L"_btn")
        ->SetBkImage(i == dot ? L"img/carousel_enable_btn.png" : L"img/carousel_disable_btn.png");
  }
  w.FindControl(L"installing_precent_label")->SetText(text);
  w.FindControl<CProgressUI>(L"installing_progress")->SetValue(value);
}

// An empty cancel text asks for the one-button form. The pointer is dereferenced, so pass L"" and
// not null.
void FillBox(SkinWindow& w, const wchar_t* title, const wchar_t* content, const wchar_t* confirm, const wchar_t* cancel) {
  w.FindControl(L"title_label")->SetText(title);
  w.FindControl(L"content_label")->SetText(content);
  w.FindControl(L"confirm_btn")->SetText(confirm);
  if (*cancel) {
    w.FindControl(L"cancel_btn")->SetText(cancel);
  } else {
    w.FindControl(L"cancel_btn")->SetVisible(false);
    // With the cancel button hidden, the left padding of 196 moves the remaining button to its
    // place for the one-button layout.
    w.FindControl(L"confirm_btn")->SetPadding(RECT{196, 0, 0, 0});
  }
}

// Each case arranges a newly created window, so it states everything that differs from the skin's
// initial look and relies on no other case.
const RenderCase kCases[] = {
    {"install_start", L"corvane_install", L"corvan_install_ui.xml", [](SkinWindow& w) { dui_test::HideTags(w); }},
    {"install_custom", L"corvane_install", L"corvan_install_ui.xml",
     [](SkinWindow& w) {
       dui_test::HideTags(w);
       // The custom path card needs the taller client area, so the window is resized to 580 high
       // and given the matching background along with showing the card.
       w.ResizeClient(664, 580);
       w.FindControl(L"main_card")->SetBkImage(L"img/bkg_custom_install.png");
       auto* expand = w.FindControl<CButtonUI>(L"expand_btn");
       expand->SetNormalImage(L"img/expand_up_btn_normal.png");
       expand->SetHotImage(L"img/expand_up_btn_hover.png");
       w.FindControl(L"custom_install_card")->SetVisible(true);
       w.FindControl(L"install_path_edit")->SetText(L"C:\\Program Files\\Halvex\\Corvane");
       w.FindControl<DuiLib::COptionUI>(L"authorize_option")->Selected(true);
       // The button's enabled look is set by hand here: enabling it, swapping both images and
       // making the text white together give the state that the reference shows.
       auto* install = w.FindControl<CButtonUI>(L"install_btn");
       install->SetEnabled(true);
       install->SetNormalImage(L"img/main_btn_normal.png");
       install->SetHotImage(L"img/main_btn_hover.png");
       install->SetTextColor(0xFFFFFFFF);
     }},
    {"install_installing", L"corvane_install", L"corvan_install_ui.xml",
     [](SkinWindow& w) {
       dui_test::HideTags(w);
       ShowInstalling(w, L"45.50% 正在下载虚拟化组件，请稍候...", 45, 0);
     }},
    {"install_complete", L"corvane_install", L"corvan_install_ui.xml",
     [](SkinWindow& w) {
       dui_test::HideTags(w);
       ShowInstalling(w, L"正在安装Kio组件，请稍候...", 100, 2);
     }},
    {"messagebox_one_button", L"corvane_install_messagebox", L"corvan_install_messagebox.xml",
     [](SkinWindow& w) {
       FillBox(w, L"安装建议",
               L"该目录位于机械硬盘D盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘C盘，以获得更流畅的体验", L"确定",
               L"");
     }},
    {"messagebox_two_buttons", L"corvane_install_messagebox", L"corvan_install_messagebox.xml",
     [](SkinWindow& w) { FillBox(w, L"退出安装", L"确定要退出安装Halvex Kio程序吗？", L"退出", L"取消"); }},
    {"feedback_box", L"corvane_install_feedback_box", L"corvan_install_feedback_box.xml", [](SkinWindow&) {}},
};

// RootTest is already a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class RenderTest : public fixtures::RootTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(RenderTest, MatchesReference) {
  // The driver is created before the window and outlives it, since locals are destroyed in reverse
  // order.
  DuiLib::HeadlessDriver driver;
  ASSERT_TRUE(dui_test::LoadSkin());
  const RenderCase& c = GetParam();
  SkinWindow window(c.class_name, c.skin);
  ASSERT_NE(window.CreateWindowed(), nullptr) << DuiLib::LastErrorText();
  c.arrange(window);
  // Work left over from arranging the controls is run first, so that the picture shows the settled
  // state.
  driver.RunUntilIdle();

  // The render goes into the scratch root under the case's name; the comparison then looks for a
  // reference with the same name.
  const auto rendered = root_.Path() / (std::string(c.name) + ".png");
  ASSERT_TRUE(driver.RenderToPng(window, rendered));
  EXPECT_TRUE(dui_test::MatchesReference(rendered, c.name));
}

// The lambda replaces the numeric suffixes with case names, as in
// Skin/RenderTest.MatchesReference/install_start, so a single state can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Skin, RenderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
