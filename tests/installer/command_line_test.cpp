// The installer's command line: the kit's syntax and GlobalConfig's use of each option.
#include <gtest/gtest.h>

#include "cmdline/cmdline.h"
#include "common/base/text_util.h"
#include "fixtures/scratch_root.h"
#include "global_config.h"

namespace {

// One row: a command line and the value expected for each of three options, where an empty
// optional means no value. All three are checked in each row, so a value that lands at the wrong
// option is noticed too.
struct ParseCase {
  const wchar_t* command_line;
  std::optional<int> mode;
  std::optional<std::uint64_t> force_channel;
  std::optional<std::wstring> app_id;
};

// GoogleTest finds this by argument-dependent lookup and shows the command line for a failing row
// instead of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << WideToUtf8(c.command_line); }

class WideParserTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(WideParserTable, GivesTheLastValidValueOrNothing) {
  const ParseCase& c = GetParam();
  GlobalConfig config(c.command_line);
  EXPECT_EQ(config.cmd_parser.Get<int>(L"mode"), c.mode);
  EXPECT_EQ(config.cmd_parser.Get<std::uint64_t>(L"force-channel"), c.force_channel);
  EXPECT_EQ(config.cmd_parser.Get<std::wstring>(L"app-id"), c.app_id);
}

// A number must convert as a whole, so 2x gives nothing, and the last valid value wins, so 1
// followed by bad stays 1. An option name is not taken as the value of the option before it.
// 18446744073709551615 is the largest unsigned 64-bit number; one more is refused, and so is a
// sign for this type. Leading blanks inside quotes do no harm to a number, and an empty value
// counts for strings only.
INSTANTIATE_TEST_SUITE_P(
    Syntax, WideParserTable,
    ::testing::Values(
        ParseCase{L"CorvaneInstaller.exe --mode 2", 2, {}, {}},
        ParseCase{L"CorvaneInstaller.exe --mode=2", 2, {}, {}},
        ParseCase{L"CorvaneInstaller.exe --mode \" -7\"", -7, {}, {}},
        ParseCase{L"CorvaneInstaller.exe --mode 2x", {}, {}, {}},
        ParseCase{L"CorvaneInstaller.exe --mode=", {}, {}, {}},
        ParseCase{L"CorvaneInstaller.exe --mode 99999999999", {}, {}, {}},
        ParseCase{L"CorvaneInstaller.exe --mode 1 --mode 3", 3, {}, {}},
        ParseCase{L"CorvaneInstaller.exe --mode 1 --mode bad", 1, {}, {}},
        ParseCase{L"CorvaneInstaller.exe --mode", {}, {}, {}},
        ParseCase{L"CorvaneInstaller.exe --mode --app-id x", {}, {}, L"x"},
        ParseCase{L"CorvaneInstaller.exe -m 2 mode 2 --unknown 5 --app-id \"a b\"", {}, {}, L"a b"},
        ParseCase{L"CorvaneInstaller.exe --force-channel 18446744073709551615", {}, 18446744073709551615ull, {}},
        ParseCase{L"CorvaneInstaller.exe --force-channel 18446744073709551616", {}, {}, {}},
        ParseCase{L"CorvaneInstaller.exe --force-channel -1", {}, {}, {}},
        ParseCase{L"CorvaneInstaller.exe --force-channel +5", {}, {}, {}},
        ParseCase{L"CorvaneInstaller.exe --force-channel=\"  5\"", {}, 5, {}},
        ParseCase{L"CorvaneInstaller.exe --app-id=", {}, {}, L""}));

class ParseCmdTest : public fixtures::RootTest {};

TEST_F(ParseCmdTest, OptionsOverrideTheConfiguration) {
  GlobalConfig config(
      L"CorvaneInstaller.exe --mode=2 --force-channel 5 --show-install-tips 7 --app-install-mode 0 --from 9 "
      L"--download-directory \"E:\\dl\" --pseudo-protocol corvane://x?rid=42&a=1 --client-type 3 "
      L"--disable-self-update 0 --full-install 1 --app-id com.example --sdk-product Brenvik --install-action 1");
  // These values differ from the options above, so an option that failed to override would show: 0
  // against 2 for the mode, 2700 against 5 for the channel.
  config.install_config.Update([](InstallConfig& c) {
    c.install_mode = 0;
    c.channel_id = 2700;
  });
  config.component_dir = L"C:\\CorvaneData\\Component";
  config.ParseCmd();
  // Takes the rid out of the protocol's query: x?rid=42&a=1 gives 42, ending at the ampersand.
  config.ParsePseudoProtocolRid();

  const InstallConfig c = config.install_config.Get();
  EXPECT_EQ(c.install_mode, 2);
  EXPECT_EQ(c.channel_id, 5u);
  EXPECT_EQ(c.client_type, 3);
  EXPECT_EQ(c.app_id, "com.example");
  // The switches are given as numbers: 7 turns this one on just as 1 does for full_install, and 0
  // turns disable_self_update off.
  EXPECT_TRUE(config.show_install_tips);
  EXPECT_FALSE(config.disable_self_update);
  EXPECT_TRUE(config.full_install);
  // Only the bit of value 4 is looked at, so other flags may be set or clear.
  EXPECT_EQ(config.ctrl_flags & 4, 4);
  EXPECT_EQ(config.from, 9);
  EXPECT_EQ(config.component_dir, L"E:\\dl");
  EXPECT_EQ(config.sdk_product, "Brenvik");
  EXPECT_EQ(config.install_action, 1);
  EXPECT_EQ(config.rid, "42");
}

TEST_F(ParseCmdTest, AnInvalidValueKeepsTheConfiguredOne) {
  // Neither text is a number as a whole, so ParseCmd has nothing to store: the mode keeps the 1
  // set below, and pullup_type keeps the 1 it has without being set here.
  GlobalConfig config(L"CorvaneInstaller.exe --mode 2abc --pullup-type=");
  config.install_config.Update([](InstallConfig& c) { c.install_mode = 1; });
  config.ParseCmd();
  EXPECT_EQ(config.install_config.Get().install_mode, 1);
  EXPECT_EQ(config.install_config.Get().pullup_type, 1);
}

TEST_F(ParseCmdTest, RidIsEmptyWhenTheProtocolHasNone) {
  GlobalConfig config(L"CorvaneInstaller.exe --pseudo-protocol corvane://open?a=1");
  // Set beforehand to show that a protocol without a rid clears the value and does not just leave
  // it alone.
  config.rid = "old";
  config.ParseCmd();
  config.ParsePseudoProtocolRid();
  EXPECT_EQ(config.rid, "");
}

}  // namespace
