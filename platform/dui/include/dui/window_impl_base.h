// WindowImplBase: a skinned window: on creation it reads its layout file from the skin, builds
// the control tree, sizes itself from the layout and calls OnWindowInit. It listens to its own
// notifications (DispatchNotify hands them to the notification pump), lets OnClose decide
// whether a close goes on, and hands private messages (WM_USER and above) to
// RouteCustomMessage. Ownership and threads as CWindowWnd.
#pragma once

#include <string>

#include "dui/dialog_builder_callback.h"
#include "dui/message_filter.h"
#include "dui/query_control_text.h"
#include "dui/notify.h"
#include "dui/notify_pump.h"
#include "dui/paint_manager.h"
#include "dui/window_wnd.h"

namespace DuiLib {

class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback,
                       public IQueryControlText {
 public:
  WindowImplBase() = default;
  ~WindowImplBase() override;

  CPaintManagerUI& PaintManager() { return m_pm; }
  CControlUI* FindControl(std::wstring_view name) const { return m_pm.FindControl(name); }
  template <typename T>
  T* FindControl(std::wstring_view name) const {
    return m_pm.FindControl<T>(name);
  }

  void DispatchNotify(TNotifyUI& msg) override;
  LRESULT MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  CControlUI* CreateControl(std::wstring_view class_name) override;
  std::wstring QueryControlText(std::wstring_view text_id, std::wstring_view control_class) override;

 protected:
  // Name of the layout file in the skin.
  virtual std::wstring SkinFile() = 0;
  // Layout text of a window the kit draws itself, used in place of the skin's file when not
  // empty (SkinFile then only names it).
  virtual std::string BuiltInLayout() const { return {}; }
  virtual void OnWindowInit() {}
  // Leave handled FALSE to let the close go on (the window is destroyed).
  virtual LRESULT OnClose(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT RouteCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  CPaintManagerUI m_pm;

 private:
  LRESULT OnCreate();
};

}  // namespace DuiLib
