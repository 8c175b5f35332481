/*
 * Operates windows from code, without a screen: it finds controls by name, posts mouse messages to
 * them, runs the message queue until it is empty and reads the state back. Clicks, including those
 * ChooseFolder makes, take the route of posted messages, not direct calls to a control. Methods
 * that take a window handle resolve it through SkinnedWindow, so they work only on the thread that
 * owns the window. Construction selects the headless backend, stops the clock and hooks modal
 * windows.
 */
#include "dui/headless_driver.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "dui/backend.h"
#include "dui/option.h"
#include "dui/progress.h"
#include "dui/window_impl_base.h"
#include "folder_picker.h"
#include "message_queue.h"
#include "modal_hook.h"
#include "window_table.h"
#include "win32/clock.h"

namespace DuiLib {
namespace {

WindowImplBase* SkinnedWindow(HWND hwnd) {
  auto record = WindowTable::Get().Find(hwnd);
  if (!record || record->thread_id != GetCurrentThreadId()) {
    SetLastErrorText(L"no window of this thread with that handle");
    return nullptr;
  }
  return dynamic_cast<WindowImplBase*>(record->window);
}

// Ignores case, since a path given by the caller may be written differently from the name on disk.
bool SamePath(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(x) == std::towlower(y);
         });
}

// The folders from the drive to `folder`: "D:\", "D:\Games", "D:\Games\Steam".
std::vector<std::wstring> FoldersOnTheWay(std::wstring folder) {
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  std::vector<std::wstring> steps;
  // Paths without a drive letter, such as relative or network ones, give no steps.
  if (folder.size() < 2 || folder[1] != L':') return steps;
  steps.push_back(folder.substr(0, 2) + L"\\");
  // For "D:\Games\Steam" the first backslash found is at 8, giving "D:\Games"; the search from 9
  // finds none, so the whole path is added and the loop ends.
  for (std::size_t at = 3; at < folder.size(); ++at) {
    const std::size_t end = folder.find(L'\\', at);
    steps.push_back(folder.substr(0, end));
    if (end == std::wstring::npos) break;
    at = end;
  }
  return steps;
}

}  // namespace

// The clock mode is read before it is changed, so the destructor can put it back.
HeadlessDriver::HeadlessDriver() : was_manual_(platform::clock::IsManual()) {
  SelectBackend(BackendKind::kHeadless);
  platform::clock::SetManual(true);
  // The hook holds this object's address, which is why the destructor has to remove it. Window
  // classes without a registered answer are left alone.
  SetModalHook([this](HWND hwnd, const std::wstring& class_name) {
    auto it = answers_.find(class_name);
    if (it != answers_.end()) it->second(hwnd);
  });
}

HeadlessDriver::~HeadlessDriver() {
  SetModalHook(nullptr);
  platform::clock::SetManual(was_manual_);
}

bool HeadlessDriver::SendMouse(HWND hwnd, std::wstring_view control_name, bool click) {
  WindowImplBase* window = SkinnedWindow(hwnd);
  if (!window) return false;
  CControlUI* control = window->FindControl(control_name);
  if (!control) {
    SetLastErrorText(L"no control named " + std::wstring(control_name));
    return false;
  }
  // Positions are valid only after a layout, so pending changes are applied before the centre is
  // computed.
  window->PaintManager().UpdateLayout();
  if (!control->IsShown()) {
    SetLastErrorText(L"control " + std::wstring(control_name) + L" is not shown");
    return false;
  }
  const RECT pos = control->GetPos();
  // Aims at the middle: a control at 10,20,110,48 is hit at 60,34. The move is posted before the
  // press, as with a real mouse.
  const LPARAM at = MAKELPARAM((pos.left + pos.right) / 2, (pos.top + pos.bottom) / 2);
  PostMessageW(hwnd, WM_MOUSEMOVE, 0, at);
  if (click) {
    PostMessageW(hwnd, WM_LBUTTONDOWN, 0, at);
    PostMessageW(hwnd, WM_LBUTTONUP, 0, at);
  }
  // The click may close the window, so neither the window nor the control is touched after this.
  RunUntilIdle();
  return true;
}

bool HeadlessDriver::Click(HWND hwnd, std::wstring_view control_name) { return SendMouse(hwnd, control_name, true); }

bool HeadlessDriver::Hover(HWND hwnd, std::wstring_view control_name) { return SendMouse(hwnd, control_name, false); }

// Time moves first, so that queues woken next already see the new time. Only this thread's
// messages are dispatched here.
void HeadlessDriver::AdvanceClock(std::chrono::milliseconds duration) {
  platform::clock::Advance(duration);
  MessageQueue::WakeAll();
  RunUntilIdle();
}

void HeadlessDriver::RunUntilIdle() {
  auto queue = MessageQueue::ForCurrentThread();
  while (auto message = queue->Poll()) WindowTable::Dispatch(*message);
}

// Works for hidden controls too: "visible" is the control's own flag, "shown" also counts its
// parents. Fields of a special control type keep their defaults for other types.
std::optional<ControlState> HeadlessDriver::Query(HWND hwnd, std::wstring_view control_name) const {
  WindowImplBase* window = SkinnedWindow(hwnd);
  if (!window) return std::nullopt;
  CControlUI* control = window->FindControl(control_name);
  if (!control) {
    SetLastErrorText(L"no control named " + std::wstring(control_name));
    return std::nullopt;
  }
  window->PaintManager().UpdateLayout();
  ControlState state;
  state.class_name = control->GetClass();
  state.text = control->GetText();
  state.bk_image = control->GetBkImage();
  state.visible = control->IsVisible();
  state.shown = control->IsShown();
  state.enabled = control->IsEnabled();
  state.hot = control->IsHot();
  state.text_color = control->GetTextColor();
  state.padding = control->GetPadding();
  state.pos = control->GetPos();
  if (auto* button = dynamic_cast<CButtonUI*>(control)) state.normal_image = button->GetNormalImage();
  if (auto* option = dynamic_cast<COptionUI*>(control)) state.selected = option->IsSelected();
  if (auto* progress = dynamic_cast<CProgressUI*>(control)) state.value = progress->GetValue();
  return state;
}

bool HeadlessDriver::RenderToPng(HWND hwnd, const std::filesystem::path& file) const {
  WindowImplBase* window = SkinnedWindow(hwnd);
  return window && window->PaintManager().RenderToPng(file);
}

bool HeadlessDriver::ChooseFolder(HWND hwnd, std::wstring_view folder) {
  auto* picker = dynamic_cast<FolderPicker*>(SkinnedWindow(hwnd));
  if (!picker) {
    SetLastErrorText(L"not a folder picker");
    return false;
  }
  const auto steps = FoldersOnTheWay(std::wstring(folder));
  if (steps.empty()) {
    SetLastErrorText(L"not a folder path: " + std::wstring(folder));
    return false;
  }
  // OpenListedFolder only pages forward, so the search must begin on the first page of the drive
  // list. From "C:\Games" this takes two clicks on up_btn; prev_btn serves when the drive list is
  // already open on a later page.
  while (!picker->Folder().empty() || picker->Page() > 0) {
    if (!Click(hwnd, picker->Folder().empty() ? L"prev_btn" : L"up_btn")) return false;
  }
  for (const auto& step : steps) {
    if (!OpenListedFolder(hwnd, step)) return false;
  }
  return Click(hwnd, L"ok_btn");
}

bool HeadlessDriver::OpenListedFolder(HWND hwnd, const std::wstring& folder) {
  auto* picker = dynamic_cast<FolderPicker*>(SkinnedWindow(hwnd));
  while (picker) {
    for (int row = 0; row < FolderPicker::kRows; ++row) {
      // Unused rows give an empty path, which cannot equal a step.
      if (SamePath(picker->RowFolder(row), folder)) return Click(hwnd, L"row_" + std::to_wstring(row));
    }
    if (picker->Page() + 1 >= picker->PageCount() || !Click(hwnd, L"next_btn")) break;
  }
  SetLastErrorText(L"the folder picker does not list " + folder);
  return false;
}

// A second answer for the same class replaces the first.
void HeadlessDriver::AnswerModal(std::wstring class_name, std::function<void(HWND)> answer) {
  answers_[std::move(class_name)] = std::move(answer);
}

}  // namespace DuiLib
