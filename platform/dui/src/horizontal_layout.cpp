/*
 * Places children from left to right, each as wide as ShareLength says, with its own padding
 * outside it and the child padding after it.
 */
#include "dui/horizontal_layout.h"

namespace DuiLib {

void CHorizontalLayoutUI::LayoutChildren(RECT area) {
  const auto children = StackedChildren();
  const auto widths = ShareLength(children, area.right - area.left, false);
  int x = area.left;
  for (std::size_t i = 0; i < children.size(); ++i) {
    CControlUI* child = children[i];
    const RECT padding = child->GetPadding();
    x += padding.left;
    const int top = area.top + padding.top;
    // With a fixed height the bottom padding plays no part.
    const int bottom = child->GetFixedHeight() > 0 ? top + child->GetFixedHeight() : area.bottom - padding.bottom;
    child->SetPos(RECT{x, top, x + widths[i], bottom});
    x += widths[i] + padding.right + GetChildPadding();
  }
}

}  // namespace DuiLib
