// What the dialogs report, as the collector decodes it: the exposure of each dialog's elements
// when it opens and when it closes, once each whatever closes it, and a click event per button
// with its parameters. One analytics path for the whole program (event_capture).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/reporting/reporter.h"
#include "dui/headless_driver.h"
#include "event_capture.h"
#include "skin_window.h"
#include "wrapper/feedback_tip_box.h"
#include "tool/feedback.h"
#include "wrapper/tiny_message_box.h"

namespace {

using event_capture::Event;

const FeedbackGroupInfo kGroup{"987654321", "https://join.zimo.com/group?k=abc"};

class DialogEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reporter's Init is handed over as a callback, so event_capture decides when it runs.
    event_capture::Start([] {
      TelvarConfig config;
      config.app_key = "DIALOGSKEY000001";
      corvane_report::Reporter::GetInstance().Init(config, {}, {});
    });
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no dialog is opened without
    // its skin.
    ASSERT_TRUE(dui_test::LoadSkin());
  }
  // The feedback buttons' diagnosis runs find no 7-Zip library here and upload nothing.
  void TearDown() override { EXPECT_TRUE(feedback::WaitForDiagnosisRuns(60000)); }

  // Runs `show` and returns the events it reported, in order.
  static std::vector<Event> Reported(const std::function<void()>& show, std::size_t count) {
    show();
    // The sentinel marks the end of what `show` reported. With a count of 7 and 8 events reported,
    // the eighth is taken in its place, stays in the list and makes the comparison fail, so
    // surplus events are noticed.
    corvane_report::Reporter::GetInstance().Report("sentinel", {});
    std::vector<Event> events = event_capture::Next(count + 1);
    EXPECT_EQ(events.size(), count + 1);
    // Only a real sentinel is dropped; an event of the dialog in the last place stays visible to
    // the caller.
    if (!events.empty() && events.back().code == "sentinel") events.pop_back();
    return events;
  }

  // "code element" for each event, with "setup" when present.
  static std::vector<std::string> Summary(const std::vector<Event>& events) {
    std::vector<std::string> lines;
    for (const auto& event : events) {
      // at() throws when the parameter is missing, so an event without an element id fails the
      // test instead of giving an empty name.
      std::string line = event.code + " " + event.params.at("element_id");
      if (event.params.count("setup")) line += " setup=" + event.params.at("setup");
      // Only the presence of the duration is noted, since its value changes from run to run.
      if (event.params.count("duration_time")) line += " duration";
      lines.push_back(line);
      EXPECT_EQ(event.params.at("source_card_id"), "installing_card");
    }
    return lines;
  }

  DuiLib::HeadlessDriver driver_;
};

TEST_F(DialogEventsTest, MessageBoxReportsItsFiveElementsAroundTheClicks) {
  // The 12 events are five exposures on opening, two clicks and five exposure ends on closing.
  const auto events = Reported(
      [&] {
        // The answer is registered before the box opens because ShowModal returns only once the
        // box has closed. The feedback click leaves it open, so the confirm click can follow in
        // the same answer.
        driver_.AnswerModal(L"corvane_install_messagebox", [&](HWND box) {
          driver_.Click(box, L"feedback_label");
          driver_.Click(box, L"confirm_btn");
        });
        TinyMessageBox::ShowModal(nullptr, "quit_install_card", "installing_card", L"退出安装", L"?", kGroup, L"退出",
                                  L"取消");
      },
      12);
  // The order counts here: the ends come after the click that closes the box, and of the two
  // clicks only the closing one has a duration.
  const std::vector<std::string> expected = {
      "dt_imp close_btn",     "dt_imp confirm_btn",     "dt_imp cancel_btn",     "dt_imp feedback_label",
      "dt_imp feedback_icon", "dt_clck feedback_label", "dt_clck confirm_btn duration",
      "dt_imp_end close_btn", "dt_imp_end confirm_btn", "dt_imp_end cancel_btn", "dt_imp_end feedback_label",
      "dt_imp_end feedback_icon"};
  EXPECT_EQ(Summary(events), expected);
  for (const auto& event : events) EXPECT_EQ(event.params.at("card_id"), "quit_install_card");
}

TEST_F(DialogEventsTest, FeedbackDialogClicksCarryTheDiagnosisChoice) {
  // Registers the answer and then opens the dialog, so each use below needs only its clicks.
  const auto show = [&](const std::function<void(HWND)>& answer) {
    driver_.AnswerModal(L"corvane_install_feedback_box", answer);
    FeedbackTipBox::ShowModal(nullptr, "installing_card", kGroup);
  };
  // The exposures are compared in full for the join button; the later cases keep just their
  // clicks.
  const auto clicks = [](const std::vector<Event>& events) {
    std::vector<Event> only;
    for (const auto& event : events)
      if (event.code == "dt_clck") only.push_back(event);
    return only;
  };
  // Seven events: three exposures, one click and three exposure ends.
  const auto joined = Reported([&] { show([&](HWND d) { driver_.Click(d, L"joinzimo_btn"); }); }, 7);
  // The diagnosis option starts out selected, so joining without touching it reports setup=enable.
  EXPECT_EQ(Summary(joined), (std::vector<std::string>{"dt_imp close_btn", "dt_imp joinzimo_btn", "dt_imp forum_btn",
                                                       "dt_clck joinzimo_btn setup=enable", "dt_imp_end close_btn",
                                                       "dt_imp_end joinzimo_btn", "dt_imp_end forum_btn"}));
  // The caller passes only the source card; the dialog supplies this card id itself.
  for (const auto& event : joined) EXPECT_EQ(event.params.at("card_id"), "install_feedback_tip_card");
  const auto forum = Reported(
      [&] {
        show([&](HWND d) {
          // This click clears the option, so the forum click reports setup=disable. The option's
          // own click reports nothing, which keeps the total at seven.
          driver_.Click(d, L"diagnosis_option");
          driver_.Click(d, L"forum_btn");
        });
      },
      7);
  EXPECT_EQ(Summary(clicks(forum)), std::vector<std::string>{"dt_clck forum_btn setup=disable"});
  const auto closed = Reported([&] { show([&](HWND d) { driver_.Click(d, L"close_btn"); }); }, 7);
  // Closing makes no diagnosis choice, so its click has no setup parameter at all.
  EXPECT_EQ(Summary(clicks(closed)), std::vector<std::string>{"dt_clck close_btn"});
}

}  // namespace
