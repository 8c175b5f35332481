// The shell's folder picker as the kit draws it: opened from a window with SHBrowseForFolderW,
// answered through the test driver row by row (with paging), cancelled, its look against a
// reference render, and the item list it hands back.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <fstream>
#include <filesystem>
#include <string>

#include "dui/dui.h"
#include "dui/headless_driver.h"
#include "fixtures/scratch_root.h"
#include "skin_window.h"
#include "win32/system_root.h"

namespace {

using DuiLib::HeadlessDriver;
using dui_test::SkinWindow;

class FolderPickerTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dui_test::LoadSkin());
    platform::SystemRoot::Get().PatchMachine(
        {{"drives", nlohmann::json::array({{{"letter", "C"}}, {{"letter", "D"}, {"volume_label", "Data"}}})}});
    for (int i = 0; i < 25; ++i) {
      std::filesystem::create_directories(root_.Path() / "drives" / "D" / "Many" / ("f" + std::to_string(100 + i)));
    }
    std::filesystem::create_directories(root_.Path() / "drives" / "D" / "Games" / "Steam");
    std::ofstream(root_.Path() / "drives" / "D" / "Games" / "not_a_folder.txt") << "x";
    ASSERT_NE(owner_.CreateWindowed(), nullptr) << DuiLib::LastErrorText();
  }

  // Runs the picker owned by the window; `answer` handles it once it shows.
  PIDLIST_ABSOLUTE Browse(std::function<void(HWND)> answer, wchar_t* display_name = nullptr) {
    driver_.AnswerModal(DuiLib::kFolderPickerClass, std::move(answer));
    BROWSEINFOW info{};
    info.hwndOwner = owner_;
    info.pszDisplayName = display_name;
    info.lpszTitle = L"";
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_NEWDIALOGSTYLE;
    return SHBrowseForFolderW(&info);
  }

  static std::wstring PathOf(PIDLIST_ABSOLUTE list) {
    wchar_t path[MAX_PATH] = L"unchanged";
    const BOOL got = SHGetPathFromIDListW(list, path);
    CoTaskMemFree(list);
    return got ? path : L"<none>";
  }

  HeadlessDriver driver_;
  SkinWindow owner_{L"corvane_install", L"corvan_install_ui.xml"};
};

TEST_F(FolderPickerTest, UserOpensFoldersRowByRowAndConfirms) {
  wchar_t display_name[MAX_PATH] = L"";
  bool owner_clicked = false;
  const auto list = Browse(
      [&](HWND picker) {
        // At the drive list there is nothing to confirm.
        EXPECT_FALSE(driver_.Query(picker, L"ok_btn")->enabled);
        EXPECT_EQ(driver_.Query(picker, L"row_1")->text, L"Data (D:)");
        // The owner takes no input while the picker is up.
        driver_.Click(owner_, L"authorize_option");
        owner_clicked = owner_.CountNotes(L"click", L"authorize_option") > 0;
        // Only folders are listed: a file on the way is not there.
        EXPECT_FALSE(driver_.ChooseFolder(picker, L"D:\\Games\\not_a_folder.txt"));
        // The 24th of 25 folders is on the third page.
        EXPECT_TRUE(driver_.ChooseFolder(picker, L"d:\\many\\F123")) << DuiLib::LastErrorText();
      },
      display_name);
  EXPECT_FALSE(owner_clicked);
  EXPECT_EQ(PathOf(list), L"D:\\Many\\f123");
  EXPECT_STREQ(display_name, L"f123");

  const auto drive = Browse([&](HWND picker) { EXPECT_TRUE(driver_.ChooseFolder(picker, L"D:\\")); }, display_name);
  EXPECT_EQ(PathOf(drive), L"D:\\");
  EXPECT_STREQ(display_name, L"Data (D:)");
  // The owner takes input again.
  ASSERT_TRUE(driver_.Click(owner_, L"authorize_option"));
  EXPECT_EQ(owner_.CountNotes(L"click", L"authorize_option"), 1);
}

TEST_F(FolderPickerTest, CancelCloseAndUpGiveNoFolderOrTheParent) {
  EXPECT_EQ(Browse([&](HWND picker) { EXPECT_TRUE(driver_.Click(picker, L"cancel_btn")); }), nullptr);
  EXPECT_EQ(Browse([&](HWND picker) {
              ASSERT_TRUE(driver_.Click(picker, L"row_1"));
              EXPECT_TRUE(driver_.Click(picker, L"close_btn"));
            }),
            nullptr);
  const auto up = Browse([&](HWND picker) {
    ASSERT_TRUE(driver_.Click(picker, L"row_1"));  // D:
    ASSERT_TRUE(driver_.Click(picker, L"row_0"));  // D:\Games (sorted before Many)
    ASSERT_TRUE(driver_.Click(picker, L"row_0"));  // D:\Games\Steam
    EXPECT_EQ(driver_.Query(picker, L"path_label")->text, L"D:\\Games\\Steam");
    ASSERT_TRUE(driver_.Click(picker, L"up_btn"));
    EXPECT_TRUE(driver_.Click(picker, L"ok_btn"));
  });
  EXPECT_EQ(PathOf(up), L"D:\\Games");
}

TEST_F(FolderPickerTest, MatchesReferenceRender) {
  const auto rendered = root_.Path() / "folder_picker.png";
  Browse([&](HWND picker) {
    ASSERT_TRUE(driver_.Click(picker, L"row_1"));
    ASSERT_TRUE(driver_.Click(picker, L"row_1"));  // D:\Many, page 1 of 3
    ASSERT_TRUE(driver_.RenderToPng(picker, rendered));
    driver_.Click(picker, L"cancel_btn");
  });
  EXPECT_TRUE(dui_test::MatchesReference(rendered, "folder_picker"));
}

TEST_F(FolderPickerTest, AFolderTooDeepForThePathBufferGivesNoPath) {
  std::wstring deep = L"D:";
  auto host = root_.Path() / "drives" / "D";
  for (int level = 0; level < 5; ++level) {
    const std::string name(60, static_cast<char>('a' + level));
    host /= name;
    deep += L"\\" + std::wstring(name.begin(), name.end());
  }
  std::filesystem::create_directories(host);
  const auto list = Browse([&](HWND picker) { EXPECT_TRUE(driver_.ChooseFolder(picker, deep)); });
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(PathOf(list), L"<none>");
  wchar_t path[MAX_PATH] = L"x";
  EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
  EXPECT_STREQ(path, L"");
  EXPECT_EQ(SHBrowseForFolderW(nullptr), nullptr);
}

}  // namespace
