/*
 * Stacks the children from top to bottom, with heights from ShareLength.
 */
#include "dui/vertical_layout.h"

namespace DuiLib {

void CVerticalLayoutUI::LayoutChildren(RECT area) {
  const auto children = StackedChildren();
  const auto heights = ShareLength(children, area.bottom - area.top, true);
  int y = area.top;
  for (std::size_t i = 0; i < children.size(); ++i) {
    CControlUI* child = children[i];
    const RECT padding = child->GetPadding();
    y += padding.top;
    const int left = area.left + padding.left;
    const int right = child->GetFixedWidth() > 0 ? left + child->GetFixedWidth() : area.right - padding.right;
    child->SetPos(RECT{left, y, right, y + heights[i]});
    // With y 10, top padding 2, height 20, bottom padding 3 and child padding 5, the child spans
    // 12 to 32 and y becomes 40.
    y += heights[i] + padding.bottom + GetChildPadding();
  }
}

}  // namespace DuiLib
