// A run of the real installer that would show its window on a machine without a usable display:
// it says why in its log, reports "dt_error" and ends with its own exit code instead of waiting
// for a user who cannot see it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fixtures/installer_run.h"
#include "global_config.h"
#include "installer_run_test.h"

namespace {

struct NoDisplayCase {
  const char* label;
  const char* display;  // null: DISPLAY unset
  const char* block;    // the install configuration appended to the installer
  const char* logged;   // why the window did not open
};

class NoDisplayTest : public boot_test::InstallerRunTest, public ::testing::WithParamInterface<NoDisplayCase> {
 protected:
  void SetUp() override {
    InstallerRunTest::SetUp();
    // No test driver asked for: the installer finds the display the way a user's run does.
    unsetenv("DUI_BACKEND");
    if (const char* display = std::getenv("DISPLAY")) saved_display_ = display;
  }
  void TearDown() override {
    if (saved_display_) setenv("DISPLAY", saved_display_->c_str(), 1);
    else unsetenv("DISPLAY");
    InstallerRunTest::TearDown();
  }

  std::optional<std::string> saved_display_;
};

TEST_P(NoDisplayTest, TheRunEndsWithItsCodeAndSaysWhy) {
  const NoDisplayCase& c = GetParam();
  if (c.display) setenv("DISPLAY", c.display, 1);
  else unsetenv("DISPLAY");
  const fixtures::ConfigBlockOptions block{c.block};
  const fixtures::InstallerRun run = fixtures::RunInstaller(root_.Path(), &block);
  EXPECT_EQ(run.exit_code, static_cast<DWORD>(kDisplayUnavailable)) << run.log;
  EXPECT_TRUE(run.Logged(std::string("install window not shown: ") + c.logged)) << run.log;
  const auto events = Events();
  ASSERT_EQ(events.count("dt_error"), 1u);
  EXPECT_EQ(events.find("dt_error")->second.at("error_code"), std::to_string(kDisplayUnavailable));
}

INSTANTIATE_TEST_SUITE_P(
    Machines, NoDisplayTest,
    ::testing::Values(NoDisplayCase{"DisplayUnset", nullptr, R"({"install_mode":0})", "no display: DISPLAY is not set"},
                      NoDisplayCase{"DisplayWithoutServer", ":999", R"({"install_mode":0})",
                                    "no display: cannot open the X display \":999\""},
                      // A mistyped key leaves the install mode unset: the run wants the window.
                      NoDisplayCase{"SilentKeyMistyped", nullptr, R"({"install_mod":2})",
                                    "no display: DISPLAY is not set"}),
    [](const ::testing::TestParamInfo<NoDisplayCase>& info) { return std::string(info.param.label); });

}  // namespace
