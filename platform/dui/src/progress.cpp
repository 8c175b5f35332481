/*
 * Keeps a value within a range and draws the matching left part of the foreground image between
 * background and text. Changes of value or bounds pass through SetValue, which clamps and
 * repaints.
 */
#include "dui/progress.h"

#include <algorithm>

#include "attributes.h"
#include "canvas.h"

namespace DuiLib {

void CProgressUI::SetMinValue(int value) {
  min_ = value;
  SetValue(value_);
}

void CProgressUI::SetMaxValue(int value) {
  max_ = value;
  SetValue(value_);
}

void CProgressUI::SetValue(int value) {
  // An empty or reversed range pins the value to min_, since std::clamp requires ordered bounds.
  value_ = max_ > min_ ? std::clamp(value, min_, max_) : min_;
  Invalidate();
}

void CProgressUI::SetForeImage(std::wstring image) {
  fore_image_ = std::move(image);
  Invalidate();
}

bool CProgressUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"foreimage") {
    SetForeImage(std::wstring(value));
    return true;
  }
  if (name == L"min" || name == L"max" || name == L"value") {
    auto number = attributes::ParseInt(value);
    if (!number) return false;
    // Order matters: with max 100, setting value 150 and then max 200 leaves 100.
    if (name == L"min") SetMinValue(*number);
    else if (name == L"max") SetMaxValue(*number);
    else SetValue(*number);
    return true;
  }
  return CLabelUI::SetAttribute(name, value);
}

void CProgressUI::Paint(Canvas& canvas) {
  PaintBackground(canvas);
  const RECT pos = GetPos();
  if (max_ > min_ && value_ > min_ && !fore_image_.empty()) {
    RECT done = pos;
    // Multiplied in 64 bits before dividing: width 200, range 0 to 100 and value 25 give 50
    // pixels.
    done.right = pos.left + static_cast<int>(static_cast<long long>(pos.right - pos.left) * (value_ - min_) / (max_ - min_));
    canvas.DrawImage(pos, fore_image_, &done);
  }
  PaintText(canvas, CurrentTextColor());
}

}  // namespace DuiLib
