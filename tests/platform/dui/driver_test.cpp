// The kit's behaviour through the headless test driver: clicks, option order, control timers,
// posted messages from other threads, nested modal loops, close handling, layout rules and
// the reporting of a missing skin, layout or control.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "dui/dui.h"
#include "dui/headless_driver.h"
#include "fixtures/scratch_root.h"
#include "skin_window.h"
#include "win32/journal.h"
#include "win32/system_root.h"

namespace {

using namespace std::chrono_literals;
using DuiLib::HeadlessDriver;
using dui_test::SkinWindow;

// GoogleTest builds a new fixture object for each test, so every test starts with its own driver
// and its own scratch root, and no window or clock state passes through driver_ from one test to
// the next.
class DriverTest : public fixtures::RootTest {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests below can create
  // windows without checking the skin again.
  void SetUp() override { ASSERT_TRUE(dui_test::LoadSkin()); }

  // Built before SetUp runs and destroyed after the test body ends, so it outlives the windows
  // that the tests hold as locals.
  HeadlessDriver driver_;
};

TEST_F(DriverTest, ClickReachesOnlyEnabledShownButtons) {
  SkinWindow window(L"corvane_install", L"corvan_install_ui.xml");
  ASSERT_NE(window.CreateWindowed(), nullptr) << DuiLib::LastErrorText();

  // Disabled by the layout: the press lands on it but no click follows.
  EXPECT_TRUE(driver_.Click(window, L"install_btn"));
  // Click's return value tells only that the press could be delivered. Whether the control
  // answered it shows in the recorded notes, so the two are checked separately throughout this
  // test.
  EXPECT_EQ(window.CountNotes(L"click", L"install_btn"), 0);

  window.FindControl(L"install_btn")->SetEnabled(true);
  EXPECT_TRUE(driver_.Click(window, L"install_btn"));
  EXPECT_EQ(window.CountNotes(L"click", L"install_btn"), 1);

  // Hidden (inside the hidden installing card): not clickable at all.
  EXPECT_FALSE(driver_.Click(window, L"feedback_label"));
  EXPECT_NE(DuiLib::LastErrorText().find(L"not shown"), std::wstring::npos);
  EXPECT_EQ(window.CountNotes(L"click", L"feedback_label"), 0);

  // A label is not clickable.
  EXPECT_TRUE(driver_.Click(window, L"service_notice_label"));
  EXPECT_EQ(window.CountNotes(L"click", L"service_notice_label"), 0);
}

// One press on an option yields two notes: "click" while the option still has its old state, then
// "selectchanged" with the new one. A click handler that reads the selection therefore sees the
// value from before the press.
TEST_F(DriverTest, OptionClickArrivesBeforeTheStateFlips) {
  SkinWindow window(L"corvane_install", L"corvan_install_ui.xml");
  ASSERT_NE(window.CreateWindowed(), nullptr);
  ASSERT_TRUE(driver_.Click(window, L"authorize_option"));
  const auto notes = window.Notes();
  std::vector<dui_test::Note> mine;
  // CountNotes gives totals without order, so the notes of this one sender are picked out in
  // sequence. The size is asserted before mine[0] and mine[1] are read.
  for (const auto& note : notes) {
    if (note.sender == L"authorize_option") mine.push_back(note);
  }
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].type, L"click");
  EXPECT_FALSE(mine[0].sender_selected);
  EXPECT_EQ(mine[1].type, L"selectchanged");
  EXPECT_TRUE(mine[1].sender_selected);
  EXPECT_TRUE(driver_.Query(window, L"authorize_option")->selected);

  // A second press turns the option off again, so it toggles instead of staying selected once
  // chosen.
  ASSERT_TRUE(driver_.Click(window, L"authorize_option"));
  EXPECT_FALSE(driver_.Query(window, L"authorize_option")->selected);
}

TEST_F(DriverTest, HoverMakesAButtonHot) {
  SkinWindow window(L"corvane_install_messagebox", L"corvan_install_messagebox.xml");
  ASSERT_NE(window.CreateWindowed(), nullptr);
  ASSERT_TRUE(driver_.Hover(window, L"confirm_btn"));
  EXPECT_TRUE(driver_.Query(window, L"confirm_btn")->hot);
  // Moving to another button is enough to cool the first one; no separate leave step is sent.
  ASSERT_TRUE(driver_.Hover(window, L"cancel_btn"));
  EXPECT_FALSE(driver_.Query(window, L"confirm_btn")->hot);
  EXPECT_TRUE(driver_.Query(window, L"cancel_btn")->hot);
}

TEST_F(DriverTest, ControlTimerRepeatsUntilKilled) {
  SkinWindow window(L"corvane_install", L"corvan_install_ui.xml");
  ASSERT_NE(window.CreateWindowed(), nullptr);
  auto* close = window.FindControl(L"close_btn");
  // The period is in milliseconds and the simulated clock moves only by what the test adds:
  // nothing at 19999, the first note at 20000, the second at 40000. No real waiting is involved.
  ASSERT_TRUE(window.PaintManager().SetTimer(close, 101010, 20000));

  driver_.AdvanceClock(19999ms);
  EXPECT_EQ(window.CountNotes(L"timer", L"close_btn"), 0);
  driver_.AdvanceClock(1ms);
  EXPECT_EQ(window.CountNotes(L"timer", L"close_btn"), 1);
  driver_.AdvanceClock(20000ms);
  EXPECT_EQ(window.CountNotes(L"timer", L"close_btn"), 2);
  EXPECT_EQ(window.Notes().back().wParam, 101010u);

  // Killed from its own notification, as a close lock does.
  window.on_notify = [&](DuiLib::TNotifyUI& msg) {
    // A timer note carries the timer's id in wParam, so the handler can stop exactly the timer
    // that fired. The note at 60000 is still recorded, which makes three; the next 100000 ms would
    // have brought five more had the timer lived on.
    if (msg.sType == L"timer") window.PaintManager().KillTimer(msg.pSender, static_cast<UINT>(msg.wParam));
  };
  driver_.AdvanceClock(20000ms);
  EXPECT_EQ(window.CountNotes(L"timer", L"close_btn"), 3);
  driver_.AdvanceClock(100000ms);
  EXPECT_EQ(window.CountNotes(L"timer", L"close_btn"), 3);
  // The handler has already removed this timer, so a second kill finds nothing and reports false.
  EXPECT_FALSE(window.PaintManager().KillTimer(close, 101010));
}

TEST_F(DriverTest, PostedMessagesFromOtherThreadsRunOnTheUiThread) {
  // Held by pointer so that the window can be destroyed halfway through the test while the copied
  // handle value lives on.
  auto window = std::make_unique<SkinWindow>(L"corvane_install", L"corvan_install_ui.xml");
  const HWND hwnd = window->CreateWindowed();
  ASSERT_NE(hwnd, nullptr);
  std::thread poster([hwnd] {
    EXPECT_TRUE(PostMessageW(hwnd, WM_USER + 16, 11, 0));
    EXPECT_TRUE(PostMessageW(hwnd, WM_USER + 17, 12, 0));
    EXPECT_TRUE(PostMessageW(hwnd, WM_USER + 18, 0, 0));
    // Show and hide from another thread are marshalled to the window's thread.
    ShowWindow(hwnd, SW_HIDE);
  });
  // Joining first means that all the posts are made before the loop runs, so one RunUntilIdle
  // handles them all, and custom_messages is read with no other thread at work.
  poster.join();
  driver_.RunUntilIdle();
  ASSERT_EQ(window->custom_messages.size(), 3u);
  // The first two entries pin both the posting order and the WPARAM that travels with each
  // message.
  EXPECT_EQ(window->custom_messages[0], std::make_pair(WM_USER + 16, WPARAM{11}));
  EXPECT_EQ(window->custom_messages[1], std::make_pair(WM_USER + 17, WPARAM{12}));
  // The test's own thread created the window, so it is the UI thread here; the handler must have
  // run on it and not on the poster.
  EXPECT_EQ(window->custom_thread, GetCurrentThreadId());
  EXPECT_FALSE(IsWindowVisible(hwnd));

  window.reset();
  std::thread late([hwnd] {
    EXPECT_FALSE(PostMessageW(hwnd, WM_USER + 16, 0, 0));
    // The last error is kept per thread, so it has to be read inside the thread whose post failed.
    // The handle value is stale by now because the window was destroyed above.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  });
  late.join();
}

// Everything happens inside one Click: the owner's handler opens the box, ShowModal runs a nested
// loop, the AnswerModal callback acts in that loop, and the click on confirm_btn closes the box.
// Only then does ShowModal return and the outer Click finish.
TEST_F(DriverTest, NestedModalBoxKeepsTheOwnersTimersRunning) {
  SkinWindow owner(L"corvane_install", L"corvan_install_ui.xml");
  ASSERT_NE(owner.CreateWindowed(), nullptr);
  ASSERT_TRUE(owner.PaintManager().SetTimer(owner.FindControl(L"installing_card"), 1, 5000));
  owner.FindControl(L"install_btn")->SetEnabled(true);

  UINT box_result = 0;
  int owner_ticks_seen_in_box = 0;
  owner.on_notify = [&](DuiLib::TNotifyUI& msg) {
    // The owner's timer ticks arrive through this same handler while the box is open. Without the
    // filter a tick would open another box.
    if (msg.sType != L"click" || msg.pSender->GetName() != L"install_btn") return;
    SkinWindow box(L"corvane_install_messagebox", L"corvan_install_messagebox.xml");
    ASSERT_NE(box.CreateWindowed(owner), nullptr);
    box.on_notify = [&box](DuiLib::TNotifyUI& note) {
      // The value given to Close becomes the result of ShowModal, so box_result ends as 1.
      if (note.sType == L"click" && note.pSender->GetName() == L"confirm_btn") box.Close(1);
    };
    box.CenterWindow();
    box_result = box.ShowModal();
  };
  // Registered before the click, because the click does not return until the box has closed; set
  // up afterwards, the answer would come too late.
  driver_.AnswerModal(L"corvane_install_messagebox", [&](HWND box) {
    driver_.AdvanceClock(5000ms);
    driver_.AdvanceClock(5000ms);
    // Counted while the box is still open, since a total taken afterwards could not tell whether
    // the ticks came during the nested loop. Two advances of 5000 ms on a 5000 ms timer give 2.
    owner_ticks_seen_in_box = owner.CountNotes(L"timer", L"installing_card");
    // The owner takes no input while its modal box is up.
    driver_.Click(owner, L"expand_label");
    EXPECT_TRUE(driver_.Click(box, L"confirm_btn"));
  });
  ASSERT_TRUE(driver_.Click(owner, L"install_btn"));
  EXPECT_EQ(box_result, 1u);
  EXPECT_EQ(owner_ticks_seen_in_box, 2);
  // Checked after the box has closed: the click made on the blocked owner is dropped, not saved up
  // and delivered later.
  EXPECT_EQ(owner.CountNotes(L"click", L"expand_label"), 0);
  // After the box the owner takes input again.
  ASSERT_TRUE(driver_.Click(owner, L"expand_label"));
  EXPECT_EQ(owner.CountNotes(L"click", L"expand_label"), 1);
}

// A close is a request that the window may turn down. A refused one leaves the window and its
// modal loop alive; an accepted one destroys the window and hands the code to ShowModal.
TEST_F(DriverTest, CloseGoesThroughOnCloseAndEndsTheModalLoop) {
  SkinWindow box(L"corvane_install_messagebox", L"corvan_install_messagebox.xml");
  const HWND hwnd = box.CreateWindowed();
  ASSERT_NE(hwnd, nullptr);
  box.refuse_close = true;
  driver_.AnswerModal(L"corvane_install_messagebox", [&](HWND) {
    box.Close(8);
    // Lets the first request be decided while refuse_close is still set. Were it still pending
    // when the flag is cleared, it could go through and the refusal would not be tested.
    driver_.RunUntilIdle();
    EXPECT_TRUE(IsWindow(hwnd));  // refused: the window stays
    box.refuse_close = false;
    box.Close(8);
  });
  EXPECT_EQ(box.ShowModal(), 8u);
  // Both the refused and the accepted request are counted.
  EXPECT_EQ(box.close_requests, 2);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(box.GetHWND(), nullptr);
}

TEST_F(DriverTest, HiddenChildrenTakeNoSpace) {
  SkinWindow box(L"corvane_install_messagebox", L"corvan_install_messagebox.xml");
  ASSERT_NE(box.CreateWindowed(), nullptr);
  auto pos = driver_.Query(box, L"confirm_btn")->pos;
  // 32 + 17 + 2 + 75 + 86 from the row's paddings and fixed widths.
  EXPECT_EQ(pos.left, 212);
  EXPECT_EQ(pos.right - pos.left, 112);
  // With cancel_btn hidden and the new left padding, the button moves from 212 to 322, which is
  // what 196 in place of the 86 gives: 32 + 17 + 2 + 75 = 126, and 126 + 196 = 322.
  box.FindControl(L"cancel_btn")->SetVisible(false);
  box.FindControl(L"confirm_btn")->SetPadding(RECT{196, 0, 0, 0});
  // Queried straight after the changes without running the message loop, so the answer must
  // already reflect the new layout.
  pos = driver_.Query(box, L"confirm_btn")->pos;
  EXPECT_EQ(pos.left, 322);
  // Title and button row share what the fixed rows leave: 220 - 32 - 2 - 86 - 12 = 88.
  const auto title = driver_.Query(box, L"title_label")->pos;
  EXPECT_EQ(title.top, 34);
  // The two flexible rows split the 88 evenly, 44 each.
  EXPECT_EQ(title.bottom - title.top, 44);

  SkinWindow window(L"corvane_install", L"corvan_install_ui.xml");
  ASSERT_NE(window.CreateWindowed(nullptr, 664, 480), nullptr);
  EXPECT_EQ(driver_.Query(window, L"install_start_card")->pos.top, 355 + 72);
  // Swapping the cards lets the second take the room of the first: its top is 355 + 32 = 387,
  // where the first stood at 427. A hidden card that kept its space would push it further down.
  window.FindControl(L"install_start_card")->SetVisible(false);
  window.FindControl(L"installing_card")->SetVisible(true);
  EXPECT_EQ(driver_.Query(window, L"installing_card")->pos.top, 355 + 32);
  // The float button sits over the right end of the path field.
  window.FindControl(L"custom_install_card")->SetVisible(true);
  const auto browse = driver_.Query(window, L"browse_btn")->pos;
  const auto edit = driver_.Query(window, L"install_path_edit")->pos;
  EXPECT_EQ(browse.right, edit.right - 2);
  EXPECT_EQ(browse.top, edit.top + 2);
}

TEST_F(DriverTest, MissingSkinLayoutOrControlIsReported) {
  SkinWindow missing(L"corvane_install", L"no_such_layout.xml");
  EXPECT_EQ(missing.CreateWindowed(), nullptr);
  // Read right after the failed creation, before another window call can replace the thread's last
  // error.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(DuiLib::LastErrorText().find(L"no_such_layout.xml"), std::wstring::npos);

  SkinWindow window(L"corvane_install", L"corvan_install_ui.xml");
  ASSERT_NE(window.CreateWindowed(), nullptr);
  EXPECT_EQ(window.FindControl(L"no_such_control"), nullptr);
  // The typed lookup also checks the control's class, so a name that exists but belongs to another
  // kind gives null, just like an unknown name.
  EXPECT_EQ(window.FindControl<DuiLib::COptionUI>(L"install_btn"), nullptr);  // wrong kind
  EXPECT_FALSE(driver_.Click(window, L"no_such_control"));
  EXPECT_NE(DuiLib::LastErrorText().find(L"no_such_control"), std::wstring::npos);
  EXPECT_FALSE(driver_.Query(window, L"no_such_control").has_value());

  // A damaged skin is refused and the skin in use stays.
  const std::string garbage = "PK\x03\x04 not really a zip";
  // The bytes begin with the signature of a zip entry, so a check of the first four bytes alone
  // would let them pass.
  EXPECT_FALSE(DuiLib::CPaintManagerUI::SetResourceZip(garbage.data(), garbage.size()));
  EXPECT_FALSE(DuiLib::CPaintManagerUI::SetResourceZip(nullptr, 0));
  SkinWindow again(L"corvane_install", L"corvan_install_ui.xml");
  // A newly created window has to load its layout again, which shows that the two refused calls
  // did not displace the current skin.
  EXPECT_NE(again.CreateWindowed(), nullptr);

  // An image the skin lacks leaves the control without it; painting goes on.
  window.FindControl(L"main_card")->SetBkImage(L"img/no_such_image.png");
  EXPECT_TRUE(driver_.RenderToPng(window, root_.Path() / "partial.png"));
}

TEST_F(DriverTest, LayoutColoursInEveryForm) {
  SkinWindow box(L"corvane_install_messagebox", L"corvan_install_messagebox.xml");
  ASSERT_NE(box.CreateWindowed(), nullptr);
  EXPECT_EQ(driver_.Query(box, L"title_label")->text_color, 0xff262626u);    // 0xAARRGGBB
  EXPECT_EQ(driver_.Query(box, L"content_label")->text_color, 0xff4d4d4du);  // bare digits
  EXPECT_EQ(driver_.Query(box, L"feedback_label")->text_color, 0xff0080ffu); // #AARRGGBB
  SkinWindow window(L"corvane_install", L"corvan_install_ui.xml");
  ASSERT_NE(window.CreateWindowed(), nullptr);
  // Six digits carry no alpha, so the colour is taken as opaque: 858585 becomes ff858585.
  EXPECT_EQ(driver_.Query(window, L"service_notice_label")->text_color, 0xff858585u);  // #RRGGBB
}

TEST_F(DriverTest, ImagesFromAbsoluteWindowsPaths) {
  // A downloaded picture on drive C, named the Windows way, as the carousel and app icon are.
  const auto file = *platform::HostPath(L"C:\\carousel_red.png");
  cairo_surface_t* red = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
  cairo_t* cr = cairo_create(red);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  // The surface has its own reference count, so releasing the context leaves it valid for the PNG
  // write that follows.
  cairo_destroy(cr);
  ASSERT_EQ(cairo_surface_write_to_png(red, file.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(red);

  SkinWindow window(L"corvane_install", L"corvan_install_ui.xml");
  ASSERT_NE(window.CreateWindowed(), nullptr);
  window.FindControl(L"display_card")->SetBkImage(L"C:\\carousel_red.png");
  const auto frame = window.PaintManager().Render();
  // Pixels are stored row by row, so this is the point x = 100, y = 200; in a frame 664 wide its
  // index would be 200 * 664 + 100 = 132900. The expected value is opaque red as ARGB.
  EXPECT_EQ(frame.pixels[static_cast<std::size_t>(200 * frame.width + 100)], 0xFFFF0000u);
}

TEST_F(DriverTest, SkinFromTheResourceFolder) {
  const auto folder = root_.Path() / "skin";
  std::filesystem::create_directories(folder);
  // The stream is a temporary, so it is closed and the file fully written at the end of this
  // statement, before the window loads it.
  std::ofstream(folder / "tiny.xml") << R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="200,100"><HorizontalLayout name="root" bkcolor="#ff00ff00">
<Button name="ok" width="80" height="30" padding="10,10,0,0" text="OK"/><Control/></HorizontalLayout></Window>)";
  // The installer names its own folder the Windows way.
  DuiLib::CPaintManagerUI::SetResourcePath(platform::WindowsPath(folder));
  DuiLib::CPaintManagerUI::SetResourceType(DuiLib::UILIB_FILE);
  SkinWindow tiny(L"tiny", L"tiny.xml");
  const HWND hwnd = tiny.CreateWindowed();
  // The resource type is a static setting shared by all windows. It is put back before the
  // assertion below, so that a failure there cannot leave later tests reading from the folder.
  DuiLib::CPaintManagerUI::SetResourceType(DuiLib::UILIB_ZIPRESOURCE);
  ASSERT_NE(hwnd, nullptr) << DuiLib::LastErrorText();
  RECT client{};
  GetClientRect(hwnd, &client);
  // The client size comes from the size attribute of the layout's Window element, as
  // CreateWindowed was given none.
  EXPECT_EQ(client.right, 200);
  EXPECT_EQ(client.bottom, 100);
  EXPECT_TRUE(driver_.Click(tiny, L"ok"));
  EXPECT_EQ(tiny.CountNotes(L"click", L"ok"), 1);

  // Back on the zip, the folder's layout is not found.
  SkinWindow gone(L"tiny", L"tiny.xml");
  EXPECT_EQ(gone.CreateWindowed(), nullptr);
}

TEST_F(DriverTest, WindowFunctionsFindRaiseAndMinimise) {
  SkinWindow window(L"corvane_install", L"corvan_install_ui.xml");
  const HWND hwnd = window.CreateWindowed();
  ASSERT_NE(hwnd, nullptr);
  // A null title matches any window of the class, while a given title must match too. The class
  // name is compared whole: the longer name two lines down finds nothing although it starts with
  // this one.
  EXPECT_EQ(FindWindowW(L"corvane_install", nullptr), hwnd);
  EXPECT_EQ(FindWindowW(L"corvane_install", L"Halvex Kio"), hwnd);
  EXPECT_EQ(FindWindowW(L"corvane_install_sdk", nullptr), nullptr);
  EXPECT_TRUE(window.SetIcon(101));
  EXPECT_FALSE(window.SetIcon(999));

  ShowWindow(hwnd, SW_SHOW);
  EXPECT_TRUE(SetForegroundWindow(hwnd));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  const auto raised = platform::journal::Read("window_foreground");
  // Asserted before raised[0] is read; one call to SetForegroundWindow leaves exactly one journal
  // entry.
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0]["class"], "corvane_install");

  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(hwnd, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId());

  window.ResizeClient(664, 580);
  driver_.RunUntilIdle();
  RECT client{};
  ASSERT_TRUE(GetClientRect(hwnd, &client));
  EXPECT_EQ(client.bottom, 580);
  // The card's bottom edge follows the new client height, so the resize also laid the controls out
  // again.
  EXPECT_EQ(driver_.Query(window, L"main_card")->pos.bottom, 580);

  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  driver_.RunUntilIdle();
  // As on Windows, a minimised window still counts as visible; only IsIconic tells the two states
  // apart.
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_TRUE(IsIconic(hwnd));
  ShowWindow(hwnd, SW_RESTORE);
  EXPECT_FALSE(IsIconic(hwnd));
}

}  // namespace
