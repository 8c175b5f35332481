/*
 * Holds child controls, places them within its own rectangle and passes painting, hit tests and
 * name lookups down the tree. SetPos drives the layout: it takes off the inset, then places the
 * children that take space and after them the floating ones; a child that is a container repeats
 * this for its own children. Changes to the children or the spacing call NeedUpdate.
 */
#include "dui/container.h"

#include <algorithm>

#include "attributes.h"
#include "canvas.h"

namespace DuiLib {
namespace {

RECT Shrink(RECT rect, RECT by) {
  return RECT{rect.left + by.left, rect.top + by.top, rect.right - by.right, rect.bottom - by.bottom};
}

bool TakesSpace(const CControlUI& control) { return control.IsVisible() && !control.IsFloat(); }

}  // namespace

std::vector<CControlUI*> CContainerUI::StackedChildren() const {
  std::vector<CControlUI*> children;
  for (const auto& item : items_) {
    if (TakesSpace(*item)) children.push_back(item.get());
  }
  return children;
}

// Returns one length per child, in the order given, without paddings, which the caller must add
// when placing. Fixed lengths are kept and the rest is shared among the others: with 101
// available, one child fixed at 40, two flexible and gaps of 5, used is 50 and the flexible ones
// get 25 and 26.
std::vector<int> CContainerUI::ShareLength(const std::vector<CControlUI*>& children, int available,
                                           bool vertical) const {
  int used = 0;
  int flexible = 0;
  for (const auto* child : children) {
    const RECT padding = child->GetPadding();
    const int fixed = vertical ? child->GetFixedHeight() : child->GetFixedWidth();
    used += vertical ? padding.top + padding.bottom : padding.left + padding.right;
    if (fixed > 0) used += fixed;
    else ++flexible;
  }
  if (!children.empty()) used += child_padding_ * static_cast<int>(children.size() - 1);
  // When the fixed lengths already overfill the space, flexible children get 0 and the fixed ones
  // are not shrunk.
  const int rest = std::max(0, available - used);
  std::vector<int> lengths;
  int given = 0;
  int flexible_seen = 0;
  for (const auto* child : children) {
    const int fixed = vertical ? child->GetFixedHeight() : child->GetFixedWidth();
    if (fixed > 0) {
      lengths.push_back(fixed);
      continue;
    }
    ++flexible_seen;
    // The last flexible child takes what the integer division left over, so the shares add up to
    // rest exactly. Only flexible children get here, so the divisor is at least 1.
    const int share = flexible_seen == flexible ? rest - given : rest / flexible;
    given += share;
    lengths.push_back(share);
  }
  return lengths;
}

void CContainerUI::Add(CControlUI* control) {
  if (!control) return;
  items_.emplace_back(control);
  control->SetManager(GetManager(), this);
  NeedUpdate();
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return items_[static_cast<std::size_t>(index)].get();
}

void CContainerUI::SetInset(RECT inset) {
  inset_ = inset;
  NeedUpdate();
}

void CContainerUI::SetChildPadding(int padding) {
  child_padding_ = padding;
  NeedUpdate();
}

// Goes down to the children, so a subtree built before it was added to a window gets its manager
// as well.
void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  CControlUI::SetManager(manager, parent);
  for (auto& item : items_) item->SetManager(manager, this);
}

void CContainerUI::SetPos(RECT pos) {
  CControlUI::SetPos(pos);
  const RECT area = Shrink(pos, inset_);
  LayoutChildren(area);
  LayoutFloatChildren(area);
}

// Without stacking, each child gets the whole area less its padding, so children may overlap. A
// fixed size counts from the left top corner: in an area from 0 to 200, left padding 10 and fixed
// width 50 give 10 to 60.
void CContainerUI::LayoutChildren(RECT area) {
  for (auto& item : items_) {
    if (!TakesSpace(*item)) continue;
    const RECT padding = item->GetPadding();
    RECT rect = Shrink(area, padding);
    if (item->GetFixedWidth() > 0) rect.right = rect.left + item->GetFixedWidth();
    if (item->GetFixedHeight() > 0) rect.bottom = rect.top + item->GetFixedHeight();
    item->SetPos(rect);
  }
}

void CContainerUI::LayoutFloatChildren(RECT area) {
  for (auto& item : items_) {
    if (!item->IsVisible() || !item->IsFloat()) continue;
    const RECT at = item->GetFloatPos();
    RECT rect{area.left + at.left, area.top + at.top, area.left + at.right, area.top + at.bottom};
    // A float position without width or height takes the fixed size instead: at 10,5,10,5 with a
    // fixed size of 30 by 20, the child covers 10,5,40,25 relative to the area.
    if (at.right <= at.left) rect.right = rect.left + item->GetFixedWidth();
    if (at.bottom <= at.top) rect.bottom = rect.top + item->GetFixedHeight();
    item->SetPos(rect);
  }
}

bool CContainerUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"inset") {
    auto rect = attributes::ParseRect(value);
    if (!rect) return false;
    SetInset(*rect);
    return true;
  }
  if (name == L"childpadding") {
    auto padding = attributes::ParseInt(value);
    if (!padding) return false;
    SetChildPadding(*padding);
    return true;
  }
  return CControlUI::SetAttribute(name, value);
}

CControlUI* CContainerUI::FindControlAt(POINT point) {
  // A point that the base class refuses reaches no child, even one placed partly outside this
  // container.
  if (!CControlUI::FindControlAt(point)) return nullptr;
  // Later children are drawn over earlier ones, so they are hit first.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (CControlUI* hit = (*it)->FindControlAt(point)) return hit;
  }
  return this;
}

// Searches depth first, own name before the children, so with duplicate names the first in tree
// order wins.
CControlUI* CContainerUI::FindControlByName(std::wstring_view name) {
  if (GetName() == name) return this;
  for (auto& item : items_) {
    if (CControlUI* found = item->FindControlByName(name)) return found;
  }
  return nullptr;
}

void CContainerUI::Paint(Canvas& canvas) {
  if (!IsVisible()) return;
  PaintBackground(canvas);
  // The clip is the full rectangle, not the one less the inset, so a float child may draw over the
  // inset but not outside the container.
  canvas.PushClip(GetPos());
  for (auto& item : items_) {
    if (item->IsVisible()) item->Paint(canvas);
  }
  canvas.PopClip();
}

}  // namespace DuiLib
