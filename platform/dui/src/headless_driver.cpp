#include "dui/headless_driver.h"

#include "dui/backend.h"
#include "dui/option.h"
#include "dui/progress.h"
#include "dui/window_impl_base.h"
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

}  // namespace

HeadlessDriver::HeadlessDriver() : was_manual_(platform::clock::IsManual()) {
  SelectBackend(BackendKind::kHeadless);
  platform::clock::SetManual(true);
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
  window->PaintManager().UpdateLayout();
  if (!control->IsShown()) {
    SetLastErrorText(L"control " + std::wstring(control_name) + L" is not shown");
    return false;
  }
  const RECT pos = control->GetPos();
  const LPARAM at = MAKELPARAM((pos.left + pos.right) / 2, (pos.top + pos.bottom) / 2);
  PostMessageW(hwnd, WM_MOUSEMOVE, 0, at);
  if (click) {
    PostMessageW(hwnd, WM_LBUTTONDOWN, 0, at);
    PostMessageW(hwnd, WM_LBUTTONUP, 0, at);
  }
  RunUntilIdle();
  return true;
}

bool HeadlessDriver::Click(HWND hwnd, std::wstring_view control_name) { return SendMouse(hwnd, control_name, true); }

bool HeadlessDriver::Hover(HWND hwnd, std::wstring_view control_name) { return SendMouse(hwnd, control_name, false); }

void HeadlessDriver::AdvanceClock(std::chrono::milliseconds duration) {
  platform::clock::Advance(duration);
  MessageQueue::WakeAll();
  RunUntilIdle();
}

void HeadlessDriver::RunUntilIdle() {
  auto queue = MessageQueue::ForCurrentThread();
  while (auto message = queue->Poll()) WindowTable::Dispatch(*message);
}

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

void HeadlessDriver::AnswerModal(std::wstring class_name, std::function<void(HWND)> answer) {
  answers_[std::move(class_name)] = std::move(answer);
}

}  // namespace DuiLib
