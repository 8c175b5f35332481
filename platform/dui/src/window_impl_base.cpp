/*
 * Connects a window to its paint manager and to the dialog built from a skin file or built-in
 * text. WM_CREATE builds the control tree, registers this object as notifier and message filter,
 * and settles the size before OnWindowInit runs. Other messages are offered to the virtual
 * handlers meant for them, then to the paint manager, and last to CWindowWnd; the first that
 * handles a message ends its path.
 */
#include "dui/window_impl_base.h"

#include "dui/dialog_builder.h"

namespace DuiLib {

WindowImplBase::~WindowImplBase() {
  // While the paint manager still exists, so WM_DESTROY and timers find it.
  if (GetHWND()) ::DestroyWindow(GetHWND());
}

void WindowImplBase::DispatchNotify(TNotifyUI& msg) { NotifyPump(msg); }

LRESULT WindowImplBase::MessageHandler(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

CControlUI* WindowImplBase::CreateControl(std::wstring_view) { return nullptr; }

std::wstring WindowImplBase::QueryControlText(std::wstring_view, std::wstring_view) { return {}; }

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::RouteCustomMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnCreate() {
  m_pm.Init(GetHWND());
  CDialogBuilder builder;
  const std::string built_in = BuiltInLayout();
  CControlUI* root = built_in.empty() ? builder.Create(SkinFile(), m_pm, this, this)
                                      : builder.CreateFromText(built_in, SkinFile(), m_pm, this, this);
  // A result of -1 makes CWindowWnd::Create destroy the window and return null.
  if (!root) return -1;
  m_pm.AttachDialog(root);
  m_pm.AddNotifier(this);
  m_pm.AddMessageFilter(this);
  RECT rect{0, 0, 0, 0};
  ::GetClientRect(GetHWND(), &rect);
  if (rect.right <= 0 || rect.bottom <= 0) {
    const SIZE size = m_pm.GetInitSize();
    // No size was given at creation: the skin's size is used, and ResizeClient brings it back as
    // WM_SIZE, which HandleMessage passes to the paint manager. A size given at creation has sent
    // no WM_SIZE, so it is handed over directly.
    ResizeClient(size.cx, size.cy);
  } else {
    m_pm.SetClientSize(rect.right, rect.bottom);
  }
  OnWindowInit();
  return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate();
    case WM_CLOSE: {
      BOOL handled = FALSE;
      const LRESULT result = OnClose(message, wParam, lParam, handled);
      if (handled) return result;
      return CWindowWnd::HandleMessage(message, wParam, lParam);
    }
    case WM_SYSCOMMAND:
      if (wParam == SC_MINIMIZE) {
        ::ShowWindow(GetHWND(), SW_MINIMIZE);
        return 0;
      }
      if (wParam == SC_CLOSE) {
        Close(0);
        return 0;
      }
      break;
    default:
      break;
  }
  if (message >= WM_USER) {
    BOOL handled = FALSE;
    const LRESULT result = RouteCustomMessage(message, wParam, lParam, handled);
    if (handled) return result;
  }
  LRESULT result = 0;
  if (m_pm.MessageHandler(message, wParam, lParam, result)) return result;
  return CWindowWnd::HandleMessage(message, wParam, lParam);
}

}  // namespace DuiLib
