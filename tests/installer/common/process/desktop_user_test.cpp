// The browser and clipboard helpers run as the desktop user: from an elevated installer, the URL
// and the text reach the shell and the clipboard through the system's helpers started without
// elevation (the journal names who opened and who set).
#include <gtest/gtest.h>

#include <windows.h>

#include "common/process/desktop_user.h"
#include "feedback_fixture.h"

namespace {

class DesktopUserTest : public FeedbackTest {
 protected:
  void SetUp() override {
    FeedbackTest::SetUp();
    Describe({{"elevated", true}});
  }
};

TEST_F(DesktopUserTest, UrlIsOpenedWithoutElevation) {
  ASSERT_TRUE(desktop_user::OpenUrl("https://support.example/page?a=1&b=\"x\""));

  const auto opened = WaitForJournal("url_opened", 1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["url"], "https://support.example/page?a=1&b=%22x%22");
  EXPECT_EQ(opened[0]["elevated"], false);
  EXPECT_NE(opened[0]["pid"], static_cast<int>(GetCurrentProcessId()));
}

TEST_F(DesktopUserTest, TextReachesTheClipboardWithoutElevation) {
  const std::string text = "Diagnosis Path: corvane/diagnosis/2025/01/02/abc/1.7z\nChannel Id: 2000\ncode-0-d0-0";

  ASSERT_TRUE(desktop_user::CopyText(text));

  std::vector<nlohmann::json> sets;
  for (const auto& step : Journal("clipboard"))
    if (step["step"] == "set") sets.push_back(step);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0]["text"], text);
  EXPECT_EQ(sets[0]["elevated"], false);
}

TEST_F(DesktopUserTest, OversizedTextIsNotHandedOver) {
  EXPECT_FALSE(desktop_user::CopyText(std::string(desktop_user::kMaxClipboardBytes + 1, 'x')));
  EXPECT_TRUE(Journal("clipboard").empty());
}

}  // namespace
