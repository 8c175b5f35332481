/*
 * Draws a button as background, one image picked by state and text on top, with the images and the
 * hot text colour settable from layout attributes. The setters store a value and call Invalidate;
 * Paint then works out image and colour afresh from the enabled, hot and pushed state.
 */
#include "dui/button.h"

#include "attributes.h"
#include "canvas.h"

namespace DuiLib {

CButtonUI::CButtonUI() { SetTextAlign(HAlign::kCenter, VAlign::kCenter); }

void CButtonUI::SetNormalImage(std::wstring image) {
  normal_image_ = std::move(image);
  Invalidate();
}

void CButtonUI::SetHotImage(std::wstring image) {
  hot_image_ = std::move(image);
  Invalidate();
}

void CButtonUI::SetPushedImage(std::wstring image) {
  pushed_image_ = std::move(image);
  Invalidate();
}

void CButtonUI::SetDisabledImage(std::wstring image) {
  disabled_image_ = std::move(image);
  Invalidate();
}

void CButtonUI::SetHotTextColor(DWORD argb) {
  hot_text_color_ = argb;
  Invalidate();
}

bool CButtonUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"normalimage") SetNormalImage(std::wstring(value));
  else if (name == L"hotimage") SetHotImage(std::wstring(value));
  else if (name == L"pushedimage") SetPushedImage(std::wstring(value));
  else if (name == L"disabledimage") SetDisabledImage(std::wstring(value));
  else if (name == L"hottextcolor") {
    auto color = attributes::ParseColor(value);
    if (!color) return false;
    SetHotTextColor(*color);
  } else {
    return CLabelUI::SetAttribute(name, value);
  }
  return true;
}

// Falls back so that a skin may leave images out: a pushed button without a pushed image takes the
// hot one, then the normal one. A disabled button skips both. The result may be empty, and Paint
// then draws no image.
const std::wstring& CButtonUI::StateImage() const {
  if (!IsEnabled()) return disabled_image_.empty() ? normal_image_ : disabled_image_;
  if (IsPushed() && !pushed_image_.empty()) return pushed_image_;
  if ((IsHot() || IsPushed()) && !hot_image_.empty()) return hot_image_;
  return normal_image_;
}

void CButtonUI::Paint(Canvas& canvas) {
  PaintBackground(canvas);
  if (const auto& image = StateImage(); !image.empty()) canvas.DrawImage(GetPos(), image);
  DWORD color = CurrentTextColor();
  // Zero means that no hot colour is set, and the usual text colour stays.
  if (IsEnabled() && IsHot() && hot_text_color_ != 0) color = hot_text_color_;
  PaintText(canvas, color);
}

}  // namespace DuiLib
