/*
 * Runs one window's control tree: messages enter through MessageHandler, pass the filters and
 * become hover, press, timer, size or paint work on the controls. Layout and painting are
 * deferred: NeedUpdate marks the layout stale, Invalidate posts a WM_PAINT, and UpdateLayout and
 * Present do the work later. Controls reach the program through SendNotify. Init has to supply the
 * window handle before timers can start or repaints can be posted. Skin files and images come from
 * skin_store.
 */
#include "dui/paint_manager.h"

#include <cairo.h>

#include <algorithm>
#include <mutex>

#include "canvas.h"
#include "dui/window_wnd.h"
#include "skin_store.h"
#include "window_table.h"
#include "win32/clock.h"
#include "win32/wide.h"

namespace DuiLib {
namespace {

std::mutex instance_mutex;
HINSTANCE module_instance = nullptr;

}  // namespace

// Ties a control's own timer id to an id unique in the window, so two controls can both use timer
// 1.
struct CPaintManagerUI::TimerEntry {
  CControlUI* control;
  UINT timer_id;
  UINT_PTR window_timer_id;
};

void CPaintManagerUI::SetInstance(HINSTANCE instance) {
  std::lock_guard lock(instance_mutex);
  module_instance = instance;
}

HINSTANCE CPaintManagerUI::GetInstance() {
  std::lock_guard lock(instance_mutex);
  return module_instance;
}

void CPaintManagerUI::SetResourcePath(std::wstring path) { skin_store::SetResourcePath(std::move(path)); }
std::wstring CPaintManagerUI::GetResourcePath() { return skin_store::ResourcePath(); }
// Fixes the source, so the store no longer chooses by itself: UILIB_FILE means the folder, any
// other type the zip.
void CPaintManagerUI::SetResourceType(UILIB_RESOURCETYPE type) {
  skin_store::SetSource(type == UILIB_FILE ? skin_store::Source::kFolder : skin_store::Source::kZip);
}

bool CPaintManagerUI::SetResourceZip(const void* data, std::size_t size, const wchar_t* password) {
  // An empty password counts as none.
  if (password && *password) {
    SetLastErrorText(L"encrypted skin archives are not supported");
    return false;
  }
  if (!skin_store::SetZip(data, size)) {
    SetLastErrorText(L"the skin is not a readable zip archive");
    return false;
  }
  return true;
}

bool CPaintManagerUI::LoadSkinFile(std::wstring_view name, std::string& bytes) { return skin_store::LoadFile(name, bytes); }

std::optional<SIZE> CPaintManagerUI::GetImageSize(std::wstring_view image) {
  cairo_surface_t* surface = skin_store::Image(image);
  if (!surface) return std::nullopt;
  const SIZE size{cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)};
  // The store handed out a reference of its own, which has to be given back here.
  cairo_surface_destroy(surface);
  return size;
}

CPaintManagerUI::CPaintManagerUI() = default;
CPaintManagerUI::~CPaintManagerUI() = default;

void CPaintManagerUI::Init(HWND hwnd) { hwnd_ = hwnd; }

// Takes ownership of root and deletes the previous tree. The hover and press pointers lead into
// that old tree, so they are cleared before it goes. Null leaves the window without controls.
void CPaintManagerUI::AttachDialog(CControlUI* root) {
  hot_ = nullptr;
  pushed_ = nullptr;
  root_.reset(root);
  if (root_) root_->SetManager(this, nullptr);
  NeedUpdate();
}

CControlUI* CPaintManagerUI::FindControl(std::wstring_view name) const {
  if (!root_ || name.empty()) return nullptr;
  return root_->FindControlByName(name);
}

CControlUI* CPaintManagerUI::FindControl(POINT point) const {
  if (!root_) return nullptr;
  // Hit testing needs current positions, so a pending layout is done first; otherwise a click
  // right after a resize would be matched against the old places.
  const_cast<CPaintManagerUI*>(this)->UpdateLayout();
  return root_->FindControlAt(point);
}

void CPaintManagerUI::SetInitSize(int cx, int cy) { init_size_ = SIZE{cx, cy}; }
void CPaintManagerUI::SetMaxInfo(int cx, int cy) { max_info_ = SIZE{cx, cy}; }
void CPaintManagerUI::SetCaptionRect(RECT caption) { caption_ = caption; }
void CPaintManagerUI::SetRoundCorner(int cx, int cy) { round_corner_ = SIZE{cx, cy}; }
void CPaintManagerUI::SetShadow(int size, DWORD argb) {
  shadow_size_ = size;
  shadow_color_ = argb;
}

void CPaintManagerUI::AddFont(int id, FontInfo font, bool is_default) {
  // Copied before the font is moved into the list below. Adding an id again replaces its font.
  if (is_default) default_font_ = font;
  std::erase_if(fonts_, [id](const auto& entry) { return entry.first == id; });
  fonts_.emplace_back(id, std::move(font));
}

FontInfo CPaintManagerUI::GetFont(int id) const {
  for (const auto& [font_id, font] : fonts_) {
    if (font_id == id) return font;
  }
  // An unknown id gets the default font, so callers need no check.
  return default_font_;
}

void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  // A notifier added twice still hears each message once.
  if (std::find(notifiers_.begin(), notifiers_.end(), notifier) == notifiers_.end()) notifiers_.push_back(notifier);
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) { std::erase(notifiers_, notifier); }

void CPaintManagerUI::AddMessageFilter(IMessageFilterUI* filter) {
  if (std::find(filters_.begin(), filters_.end(), filter) == filters_.end()) filters_.push_back(filter);
}

void CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* filter) { std::erase(filters_, filter); }

void CPaintManagerUI::SendNotify(CControlUI* control, std::wstring_view type, WPARAM wParam, LPARAM lParam) {
  TNotifyUI msg;
  msg.sType = type;
  msg.pSender = control;
  msg.dwTimestamp = GetTickCount();
  msg.wParam = wParam;
  msg.lParam = lParam;
  // A listener may remove itself (or others) while it runs.
  const auto listeners = notifiers_;
  for (INotifyUI* notifier : listeners) {
    // The copy keeps the loop valid while the list changes, and this check skips a listener
    // removed by an earlier one. A listener added meanwhile first hears the next message.
    if (std::find(notifiers_.begin(), notifiers_.end(), notifier) != notifiers_.end()) notifier->DispatchNotify(msg);
  }
}

bool CPaintManagerUI::SetTimer(CControlUI* control, UINT timer_id, UINT elapse) {
  auto record = WindowTable::Get().Find(hwnd_);
  if (!record || !control) return false;
  UINT_PTR window_timer_id = 0;
  for (const auto& entry : timers_) {
    if (entry.control == control && entry.timer_id == timer_id) window_timer_id = entry.window_timer_id;
  }
  // No entry was found, since 0 stands for none. A known timer keeps its window id, and the queue
  // then restarts it with the new period.
  if (window_timer_id == 0) {
    window_timer_id = next_timer_id_++;
    timers_.push_back(TimerEntry{control, timer_id, window_timer_id});
  }
  record->queue->SetTimer(hwnd_, window_timer_id, elapse);
  return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT timer_id) {
  auto it = std::find_if(timers_.begin(), timers_.end(),
                         [&](const TimerEntry& e) { return e.control == control && e.timer_id == timer_id; });
  if (it == timers_.end()) return false;
  // The entry is dropped even when the window's record is already gone.
  if (auto record = WindowTable::Get().Find(hwnd_)) record->queue->KillTimer(hwnd_, it->window_timer_id);
  timers_.erase(it);
  return true;
}

void CPaintManagerUI::KillTimers(CControlUI* control) {
  // KillTimer erases from timers_ and so invalidates the iterator; the search starts afresh each
  // round.
  while (true) {
    auto it = std::find_if(timers_.begin(), timers_.end(), [&](const TimerEntry& e) { return e.control == control; });
    if (it == timers_.end()) return;
    KillTimer(control, it->timer_id);
  }
}

void CPaintManagerUI::OnTimer(UINT_PTR window_timer_id) {
  for (const auto& entry : timers_) {
    if (entry.window_timer_id == window_timer_id) {
      const TimerEntry fired = entry;  // the listener may kill the timer
      SendNotify(fired.control, L"timer", fired.timer_id);
      // The listener may have changed timers_, so the loop must not go on. An id without an entry
      // is ignored.
      return;
    }
  }
}

// Returns true when the message was dealt with, leaving the answer in result. Filters come first,
// and the first to claim a message keeps it from the controls. The list is copied, so a filter may
// add or remove filters while it runs.
bool CPaintManagerUI::MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  const auto filters = filters_;
  for (IMessageFilterUI* filter : filters) {
    bool handled = false;
    const LRESULT filtered = filter->MessageHandler(message, wParam, lParam, handled);
    if (handled) {
      result = filtered;
      return true;
    }
  }
  result = 0;
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (message) {
    case WM_MOUSEMOVE:
      OnMouseMove(point);
      return true;
    case WM_MOUSELEAVE:
      OnMouseLeave();
      return true;
    case WM_LBUTTONDOWN:
      OnButtonDown(point);
      return true;
    case WM_LBUTTONUP:
      OnButtonUp(point);
      return true;
    case WM_TIMER:
      OnTimer(wParam);
      return true;
    case WM_PAINT:
      // Cleared before painting, so an Invalidate raised during layout or drawing posts a new
      // WM_PAINT instead of being swallowed.
      paint_pending_ = false;
      Present();
      return true;
    case WM_SIZE:
      // The width is in the low word and the height in the high word: 0x02580320 is 800 by 600.
      SetClientSize(LOWORD(static_cast<std::uintptr_t>(lParam)), HIWORD(static_cast<std::uintptr_t>(lParam)));
      return true;
    default:
      return false;
  }
}

void CPaintManagerUI::OnMouseMove(POINT point) {
  CControlUI* control = FindControl(point);
  if (control && !control->IsClickable()) control = nullptr;
  if (control == hot_) return;
  if (hot_) hot_->SetHot(false);
  // A disabled control never becomes hot, but moving onto it still ends the previous control's
  // hover.
  hot_ = control && control->IsEnabled() ? control : nullptr;
  if (hot_) hot_->SetHot(true);
}

void CPaintManagerUI::OnMouseLeave() {
  if (hot_) hot_->SetHot(false);
  hot_ = nullptr;
}

void CPaintManagerUI::OnButtonDown(POINT point) {
  CControlUI* control = FindControl(point);
  if (!control || !control->IsClickable()) {
    // A press on the caption strip outside any button moves the window.
    if (point.y >= caption_.top && point.y < caption_.bottom) {
      // The strip's bottom is exclusive: with top 0 and bottom 30, a press at y 29 moves the
      // window and one at 30 does not.
      if (auto record = WindowTable::Get().Find(hwnd_); record && record->native) record->native->BeginMove(point);
    }
    return;
  }
  if (!control->IsEnabled()) return;
  pushed_ = control;
  pushed_->SetPushed(true);
}

void CPaintManagerUI::OnButtonUp(POINT point) {
  CControlUI* pushed = pushed_;
  // Forgotten before anything else runs, so a release ends the press whether or not it becomes a
  // click.
  pushed_ = nullptr;
  if (!pushed) return;
  pushed->SetPushed(false);
  // A click completes only over the control that was pressed, while it can still take it.
  if (FindControl(point) == pushed && pushed->IsEnabled() && pushed->IsShown()) pushed->Activate();
}

void CPaintManagerUI::NeedUpdate() {
  needs_layout_ = true;
  Invalidate();
}

void CPaintManagerUI::Invalidate() {
  if (paint_pending_ || !hwnd_) return;
  // While one paint is pending, further calls post nothing. If posting fails the flag stays false,
  // and the next call tries again.
  paint_pending_ = PostMessageW(hwnd_, WM_PAINT, 0, 0) != FALSE;
}

void CPaintManagerUI::SetClientSize(int cx, int cy) {
  client_size_ = SIZE{cx, cy};
  NeedUpdate();
}

void CPaintManagerUI::UpdateLayout() {
  if (!needs_layout_ || !root_) return;
  // Cleared before SetPos, so a control that asks for another layout during this one gets it on
  // the next pass.
  needs_layout_ = false;
  root_->SetPos(RECT{0, 0, client_size_.cx, client_size_.cy});
}

// Draws the tree into a new image and returns its pixels; an empty client area gives a frame
// without pixels. It needs no native window, so RenderToPng can use it as well as Present.
Frame CPaintManagerUI::Render() {
  UpdateLayout();
  Frame frame;
  frame.width = std::max(0, static_cast<int>(client_size_.cx));
  frame.height = std::max(0, static_cast<int>(client_size_.cy));
  if (frame.width == 0 || frame.height == 0) return frame;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, frame.width, frame.height);
  cairo_t* cr = cairo_create(surface);
  const double rx = round_corner_.cx;
  const double ry = round_corner_.cy;
  if (rx > 0 && ry > 0) {
    // The window's shape: a rectangle with rounded corners; outside it stays transparent.
    const double w = frame.width;
    const double h = frame.height;
    cairo_new_path(cr);
    cairo_move_to(cr, rx, 0);
    cairo_line_to(cr, w - rx, 0);
    // Both control points sit on the corner itself, so the curve runs closer to the corner than a
    // circular arc would.
    cairo_curve_to(cr, w, 0, w, 0, w, ry);
    cairo_line_to(cr, w, h - ry);
    cairo_curve_to(cr, w, h, w, h, w - rx, h);
    cairo_line_to(cr, rx, h);
    cairo_curve_to(cr, 0, h, 0, h, 0, h - ry);
    cairo_line_to(cr, 0, ry);
    cairo_curve_to(cr, 0, 0, 0, 0, rx, 0);
    cairo_close_path(cr);
    // The clip stays in force for the controls and the shadow frame alike.
    cairo_clip(cr);
  }
  if (root_) {
    Canvas canvas(cr, *this);
    root_->Paint(canvas);
  }
  if (shadow_size_ > 0) {
    // A thin frame in the shadow colour, fading inwards.
    for (int ring = 0; ring < shadow_size_; ++ring) {
      // Each ring is fainter than the one outside it: for an opaque shadow colour the first has
      // alpha 0.35, the second 0.175.
      const double alpha = ((shadow_color_ >> 24) & 0xFF) / 255.0 * 0.35 / (ring + 1);
      cairo_set_source_rgba(cr, ((shadow_color_ >> 16) & 0xFF) / 255.0, ((shadow_color_ >> 8) & 0xFF) / 255.0,
                            (shadow_color_ & 0xFF) / 255.0, alpha);
      cairo_set_line_width(cr, 1);
      // The half-pixel offset puts a 1-wide line on exactly one row or column of pixels. In a
      // frame 100 wide, ring 0 runs from 0.5 to 99.5 and ring 1 from 1.5 to 98.5.
      cairo_rectangle(cr, ring + 0.5, ring + 0.5, frame.width - 2 * ring - 1, frame.height - 2 * ring - 1);
      cairo_stroke(cr);
    }
  }
  cairo_destroy(cr);
  frame = skin_store::FrameFromSurface(surface);
  cairo_surface_destroy(surface);
  return frame;
}

bool CPaintManagerUI::RenderToPng(const std::filesystem::path& file) {
  Frame frame = Render();
  if (frame.width == 0 || frame.height == 0) return false;
  // This surface borrows the frame's pixels, so frame must outlive it. Rows are packed, which
  // makes the stride 4 bytes times the width.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(frame.pixels.data()), CAIRO_FORMAT_ARGB32, frame.width, frame.height,
      frame.width * 4);
  const auto temp = file.string() + ".tmp";
  const bool written = cairo_surface_write_to_png(surface, temp.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  std::error_code ec;
  // Written under a temporary name and renamed only when complete, so a failed write does not
  // replace an existing picture.
  if (written) std::filesystem::rename(temp, file, ec);
  return written && !ec;
}

void CPaintManagerUI::Present() {
  auto record = WindowTable::Get().Find(hwnd_);
  if (!record || !record->native || Backend::Current()->Kind() == BackendKind::kHeadless) return;
  {
    // The lock covers only the read of visible; it is released before Render runs the controls'
    // painting code.
    std::lock_guard lock(WindowTable::Get().Lock());
    if (!record->visible) return;
  }
  record->native->Present(Render());
}

}  // namespace DuiLib
