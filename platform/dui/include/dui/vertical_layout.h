// CVerticalLayoutUI: a container that stacks its visible, non-float children from top to
// bottom (see CContainerUI::ShareLength for the heights). UI thread only.
#pragma once

#include "dui/container.h"

namespace DuiLib {

class CVerticalLayoutUI final : public CContainerUI {
 public:
  std::wstring_view GetClass() const override { return L"VerticalLayout"; }

 protected:
  void LayoutChildren(RECT area) override;
};

}  // namespace DuiLib
