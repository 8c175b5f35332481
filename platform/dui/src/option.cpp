/*
 * Adds a selected state to a button: a click runs the button's own activation, then flips the
 * state, and a real change repaints and may raise selectchanged.
 */
#include "dui/option.h"

#include "attributes.h"
#include "dui/paint_manager.h"

namespace DuiLib {

void COptionUI::Selected(bool selected, bool send_notify) {
  // Setting the state it already has causes no repaint and no notification.
  if (selected_ == selected) return;
  selected_ = selected;
  Invalidate();
  if (send_notify && GetManager()) GetManager()->SendNotify(this, L"selectchanged");
}

void COptionUI::SetSelectedImage(std::wstring image) {
  selected_image_ = std::move(image);
  Invalidate();
}

void COptionUI::Activate() {
  // Listeners see the click while the option still has its old state.
  CButtonUI::Activate();
  Selected(!selected_);
}

bool COptionUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"selectedimage") {
    SetSelectedImage(std::wstring(value));
    return true;
  }
  if (name == L"selected") {
    auto flag = attributes::ParseBool(value);
    if (!flag) return false;
    // A state given by attribute is applied silently, so listeners do not take it for a user's
    // choice.
    Selected(*flag, false);
    return true;
  }
  return CButtonUI::SetAttribute(name, value);
}

const std::wstring& COptionUI::StateImage() const {
  if (selected_ && !selected_image_.empty()) return selected_image_;
  return CButtonUI::StateImage();
}

}  // namespace DuiLib
