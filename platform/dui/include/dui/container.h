// CContainerUI: a control that holds child controls and owns them. By itself it gives each
// visible child its whole area (less inset and the child's padding, or the child's fixed size);
// the layouts stack them instead. Float children are placed at their own position relative to
// the container. UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "dui/control.h"

namespace DuiLib {

class CContainerUI : public CControlUI {
 public:
  std::wstring_view GetClass() const override { return L"Container"; }

  // Takes ownership of the control.
  void Add(CControlUI* control);
  int GetCount() const { return static_cast<int>(items_.size()); }
  CControlUI* GetItemAt(int index) const;
  RECT GetInset() const { return inset_; }
  void SetInset(RECT inset);
  int GetChildPadding() const { return child_padding_; }
  void SetChildPadding(int padding);

  void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
  void SetPos(RECT pos) override;
  bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
  CControlUI* FindControlAt(POINT point) override;
  CControlUI* FindControlByName(std::wstring_view name) override;
  void Paint(Canvas& canvas) override;

 protected:
  // Places the non-float children inside `area` (the container's rectangle less its inset).
  virtual void LayoutChildren(RECT area);
  void LayoutFloatChildren(RECT area);
  // The visible, non-float children: those that take space in a stack.
  std::vector<CControlUI*> StackedChildren() const;
  // Lengths along the stacking axis: fixed ones keep theirs, hidden children take no space,
  // and the others share what is left evenly (the last one takes the remainder).
  std::vector<int> ShareLength(const std::vector<CControlUI*>& children, int available, bool vertical) const;

 private:
  std::vector<std::unique_ptr<CControlUI>> items_;
  RECT inset_{0, 0, 0, 0};
  int child_padding_ = 0;
};

}  // namespace DuiLib
