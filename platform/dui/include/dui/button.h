// CButtonUI: a clickable label with an image per state (normal, hot, pushed, disabled) and a
// text colour per state. A click completes when the button is pressed and released over it
// while enabled and shown; it then sends "click". UI thread only; owned by the control tree.
#pragma once

#include "dui/label.h"

namespace DuiLib {

class CButtonUI : public CLabelUI {
 public:
  CButtonUI();
  std::wstring_view GetClass() const override { return L"Button"; }

  const std::wstring& GetNormalImage() const { return normal_image_; }
  void SetNormalImage(std::wstring image);
  const std::wstring& GetHotImage() const { return hot_image_; }
  void SetHotImage(std::wstring image);
  const std::wstring& GetPushedImage() const { return pushed_image_; }
  void SetPushedImage(std::wstring image);
  const std::wstring& GetDisabledImage() const { return disabled_image_; }
  void SetDisabledImage(std::wstring image);
  void SetHotTextColor(DWORD argb);

  bool IsClickable() const override { return true; }
  bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void Paint(Canvas& canvas) override;

 protected:
  // The state image to draw now (empty: none).
  virtual const std::wstring& StateImage() const;

 private:
  std::wstring normal_image_;
  std::wstring hot_image_;
  std::wstring pushed_image_;
  std::wstring disabled_image_;
  DWORD hot_text_color_ = 0;
};

}  // namespace DuiLib
