// Notifications of the window kit: a control tells the window's listeners what happened to it
// ("click", "timer", "selectchanged", ...). Built and delivered on the window's UI thread; the
// sender is owned by the window's control tree and lives as long as the window.
#pragma once

#include <string>

#include <windows.h>

namespace DuiLib {

class CControlUI;

struct TNotifyUI {
  std::wstring sType;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse{0, 0};
  WPARAM wParam = 0;  // "timer": the control timer's id
  LPARAM lParam = 0;
};

// Receives every notification of the windows it is registered with, on their UI thread.
class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void DispatchNotify(TNotifyUI& msg) = 0;
};

}  // namespace DuiLib
