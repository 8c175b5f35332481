// HeadlessDriver: drives the kit's windows in tests without a display. Making one selects the
// headless backend and the platform's manual clock (so timers fire only when the test moves
// the clock); destroying it gives the real clock back. Clicks and hovers go through the same
// mouse path as real input (a disabled or hidden control takes no click). Modal windows are
// answered by callbacks registered per window class. All calls on the windows' UI thread,
// which is the test's thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "win32/window.h"

namespace DuiLib {

class CWindowWnd;

// Window class of the shell's folder picker (SHBrowseForFolderW).
inline constexpr wchar_t kFolderPickerClass[] = L"#32770";

struct ControlState {
  std::wstring class_name;
  std::wstring text;
  std::wstring bk_image;
  std::wstring normal_image;
  bool visible = false;  // its own flag
  bool shown = false;    // it and all its parents are visible
  bool enabled = false;
  bool selected = false;  // options only
  bool hot = false;
  int value = 0;  // progress only
  DWORD text_color = 0;
  RECT padding{0, 0, 0, 0};
  RECT pos{0, 0, 0, 0};
};

class HeadlessDriver final {
 public:
  HeadlessDriver();
  ~HeadlessDriver();
  HeadlessDriver(const HeadlessDriver&) = delete;
  HeadlessDriver& operator=(const HeadlessDriver&) = delete;

  // False (and the reason in LastErrorText) when the window or the control is missing or the
  // control is not shown; a disabled control is clicked but sends nothing.
  bool Click(HWND hwnd, std::wstring_view control_name);
  bool Hover(HWND hwnd, std::wstring_view control_name);
  // Moves the clock and runs everything that became due.
  void AdvanceClock(std::chrono::milliseconds duration);
  // Runs the thread's posted messages and due timers until none is left.
  void RunUntilIdle();
  std::optional<ControlState> Query(HWND hwnd, std::wstring_view control_name) const;
  bool RenderToPng(HWND hwnd, const std::filesystem::path& file) const;
  // The next modal loops of windows of the class call `answer` with the window once it shows.
  void AnswerModal(std::wstring class_name, std::function<void(HWND)> answer);
  // In the shell's folder picker (class kFolderPickerClass): opens `folder` row by row from the
  // drive list, as a user would, and confirms it. False (the picker stays open) when a folder on
  // the way is not listed.
  bool ChooseFolder(HWND picker, std::wstring_view folder);

 private:
  bool SendMouse(HWND hwnd, std::wstring_view control_name, bool click);
  bool OpenListedFolder(HWND picker, const std::wstring& folder);

  bool was_manual_;
  std::map<std::wstring, std::function<void(HWND)>> answers_;
};

}  // namespace DuiLib
