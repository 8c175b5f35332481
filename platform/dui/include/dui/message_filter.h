// IMessageFilterUI: sees a window's messages before the kit handles them. Called on the
// window's UI thread; the kit does not own the filter.
#pragma once

#include <windows.h>

namespace DuiLib {

class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  // Set handled to stop the kit's own handling; the result is then the message's result.
  virtual LRESULT MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) = 0;
};

}  // namespace DuiLib
