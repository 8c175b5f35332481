/*
 * Keeps the state of a single control and turns changes to it into requests to the paint manager.
 * Setters that affect only the look call Invalidate for a repaint; those that can change how much
 * room a control takes, or where it goes, call NeedUpdate for a layout. Attribute strings are
 * parsed in SetAttribute and mostly passed to the same setters, so both routes behave alike. The
 * base control knows no children: hit testing and name lookup answer for the control itself or
 * with null.
 */
#include "dui/control.h"

#include "attributes.h"
#include "canvas.h"
#include "dui/paint_manager.h"

namespace DuiLib {

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  manager_ = manager;
  parent_ = parent;
}

// Asks for a repaint only. Layouts call this while they place their children, so asking for a
// layout here would request another pass from inside the running one.
void CControlUI::SetPos(RECT pos) {
  pos_ = pos;
  Invalidate();
}

void CControlUI::SetFixedWidth(int width) {
  fixed_width_ = width < 0 ? 0 : width;
  NeedUpdate();
}

void CControlUI::SetFixedHeight(int height) {
  // A negative height becomes 0, which CHorizontalLayoutUI::LayoutChildren reads as "not fixed"
  // and answers by stretching the child.
  fixed_height_ = height < 0 ? 0 : height;
  NeedUpdate();
}

void CControlUI::SetPadding(RECT padding) {
  padding_ = padding;
  NeedUpdate();
}

void CControlUI::SetFloat(bool floating) {
  float_ = floating;
  NeedUpdate();
}

void CControlUI::SetFloatPos(RECT pos) {
  float_pos_ = pos;
  NeedUpdate();
}

// Walks up the parent chain set by SetManager: a control whose own flag is true is still not shown
// when a container above it is hidden.
bool CControlUI::IsShown() const {
  for (const CControlUI* control = this; control; control = control->parent_) {
    if (!control->visible_) return false;
  }
  return true;
}

void CControlUI::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  NeedUpdate();
}

void CControlUI::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // A disabled control drops its hover and press state, so neither is still set when it is enabled
  // again.
  if (!enabled) {
    hot_ = false;
    pushed_ = false;
  }
  Invalidate();
}

void CControlUI::SetText(std::wstring text) {
  text_ = std::move(text);
  Invalidate();
}

void CControlUI::SetBkImage(std::wstring image) {
  bk_image_ = std::move(image);
  Invalidate();
}

void CControlUI::SetBkColor(DWORD argb) {
  bk_color_ = argb;
  Invalidate();
}

void CControlUI::SetTextColor(DWORD argb) {
  text_color_ = argb;
  Invalidate();
}

void CControlUI::SetDisabledTextColor(DWORD argb) {
  disabled_text_color_ = argb;
  Invalidate();
}

void CControlUI::SetFont(int index) {
  font_ = index;
  Invalidate();
}

void CControlUI::SetTextPadding(RECT padding) {
  text_padding_ = padding;
  Invalidate();
}

void CControlUI::SetTextAlign(HAlign horizontal, VAlign vertical) {
  h_align_ = horizontal;
  v_align_ = vertical;
  Invalidate();
}

void CControlUI::SetWordWrap(bool wrap) {
  word_wrap_ = wrap;
  Invalidate();
}

void CControlUI::SetHot(bool hot) {
  if (hot_ == hot) return;
  hot_ = hot;
  Invalidate();
}

void CControlUI::SetPushed(bool pushed) {
  if (pushed_ == pushed) return;
  pushed_ = pushed;
  Invalidate();
}

// Names and keywords match case-sensitively. Each value is parsed before anything is stored, so a
// false return, for an unknown name or an unreadable value, leaves the control as it was.
bool CControlUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  using namespace attributes;
  if (name == L"name") {
    name_ = value;
  } else if (name == L"width") {
    auto width = ParseInt(value);
    if (!width) return false;
    SetFixedWidth(*width);
  } else if (name == L"height") {
    auto height = ParseInt(value);
    if (!height) return false;
    SetFixedHeight(*height);
  } else if (name == L"padding") {
    auto rect = ParseRect(value);
    if (!rect) return false;
    SetPadding(*rect);
  } else if (name == L"float") {
    auto flag = ParseBool(value);
    if (!flag) return false;
    SetFloat(*flag);
  } else if (name == L"pos") {
    // Fills float_pos_, not pos_; the latter is written by SetPos.
    auto rect = ParseRect(value);
    if (!rect) return false;
    SetFloatPos(*rect);
  } else if (name == L"visible") {
    auto flag = ParseBool(value);
    if (!flag) return false;
    SetVisible(*flag);
  } else if (name == L"enabled") {
    auto flag = ParseBool(value);
    if (!flag) return false;
    SetEnabled(*flag);
  } else if (name == L"text") {
    SetText(std::wstring(value));
  } else if (name == L"bkimage") {
    SetBkImage(std::wstring(value));
  } else if (name == L"bkcolor" || name == L"textcolor" || name == L"disabledtextcolor") {
    auto color = ParseColor(value);
    if (!color) return false;
    if (name == L"bkcolor") SetBkColor(*color);
    else if (name == L"textcolor") SetTextColor(*color);
    else SetDisabledTextColor(*color);
  } else if (name == L"font") {
    auto index = ParseInt(value);
    if (!index) return false;
    SetFont(*index);
  } else if (name == L"textpadding") {
    auto rect = ParseRect(value);
    if (!rect) return false;
    SetTextPadding(*rect);
  } else if (name == L"align") {
    // Changes one axis and leaves the other alone, whereas SetTextAlign takes both at once.
    if (value == L"left") h_align_ = HAlign::kLeft;
    else if (value == L"center") h_align_ = HAlign::kCenter;
    else if (value == L"right") h_align_ = HAlign::kRight;
    else return false;
  } else if (name == L"valign") {
    if (value == L"top") v_align_ = VAlign::kTop;
    else if (value == L"vcenter" || value == L"center") v_align_ = VAlign::kCenter;
    else if (value == L"bottom") v_align_ = VAlign::kBottom;
    else return false;
  } else if (name == L"wordbreak") {
    auto flag = ParseBool(value);
    if (!flag) return false;
    SetWordWrap(*flag);
  } else {
    return false;
  }
  return true;
}

CControlUI* CControlUI::FindControlAt(POINT point) {
  if (!visible_) return nullptr;
  // Left and top edges count as inside, right and bottom do not: 0,0,10,10 holds point 9,9 but not
  // 10,10. Neighbours sharing an edge therefore never both claim a point, and an empty rectangle
  // holds none.
  const bool inside = point.x >= pos_.left && point.x < pos_.right && point.y >= pos_.top && point.y < pos_.bottom;
  return inside ? this : nullptr;
}

CControlUI* CControlUI::FindControlByName(std::wstring_view name) { return name_ == name ? this : nullptr; }

void CControlUI::Paint(Canvas& canvas) { PaintBackground(canvas); }

void CControlUI::Activate() {
  if (manager_) manager_->SendNotify(this, L"click");
}

// Without a manager this does nothing, so setters can run on a control that is not attached to a
// window yet.
void CControlUI::Invalidate() {
  if (manager_) manager_->Invalidate();
}

void CControlUI::NeedUpdate() {
  if (manager_) manager_->NeedUpdate();
}

void CControlUI::PaintBackground(Canvas& canvas) {
  // The colour goes down first so the image lies on top of it; colour 0 means no fill.
  if (bk_color_ != 0) canvas.FillRect(pos_, bk_color_);
  if (!bk_image_.empty()) canvas.DrawImage(pos_, bk_image_);
}

DWORD CControlUI::CurrentTextColor() const { return enabled_ ? text_color_ : disabled_text_color_; }

void CControlUI::PaintText(Canvas& canvas, DWORD color) {
  const RECT area{pos_.left + text_padding_.left, pos_.top + text_padding_.top, pos_.right - text_padding_.right,
                  pos_.bottom - text_padding_.bottom};
  canvas.DrawText(area, text_, font_, color, TextStyle{h_align_, v_align_, word_wrap_});
}

}  // namespace DuiLib
