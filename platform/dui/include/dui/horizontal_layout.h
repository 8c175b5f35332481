// CHorizontalLayoutUI: a container that stacks its visible, non-float children from left to
// right (see CContainerUI::ShareLength for the widths). UI thread only.
#pragma once

#include "dui/container.h"

namespace DuiLib {

class CHorizontalLayoutUI final : public CContainerUI {
 public:
  std::wstring_view GetClass() const override { return L"HorizontalLayout"; }

 protected:
  void LayoutChildren(RECT area) override;
};

}  // namespace DuiLib
