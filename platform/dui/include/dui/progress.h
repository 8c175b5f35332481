// CProgressUI: a horizontal bar between a minimum and a maximum: the background image across
// the whole control and the fore image over the part up to the value. UI thread only; owned by
// the control tree.
#pragma once

#include "dui/label.h"

namespace DuiLib {

class CProgressUI final : public CLabelUI {
 public:
  std::wstring_view GetClass() const override { return L"Progress"; }

  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  void SetMinValue(int value);
  void SetMaxValue(int value);
  int GetValue() const { return value_; }
  // Clamped to the range.
  void SetValue(int value);
  const std::wstring& GetForeImage() const { return fore_image_; }
  void SetForeImage(std::wstring image);

  bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void Paint(Canvas& canvas) override;

 private:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  std::wstring fore_image_;
};

}  // namespace DuiLib
