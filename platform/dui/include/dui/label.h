// CLabelUI: a control that shows its text (left-aligned and vertically centred unless the layout
// says otherwise). UI thread only; owned by the window's control tree.
#pragma once

#include "dui/control.h"

namespace DuiLib {

class CLabelUI : public CControlUI {
 public:
  std::wstring_view GetClass() const override { return L"Label"; }
  void Paint(Canvas& canvas) override;
};

}  // namespace DuiLib
