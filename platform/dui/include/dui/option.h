// COptionUI: a button with a selected state (a check box): it draws its selected image while
// selected. A click sends "click" first and only then flips the state, which sends
// "selectchanged". UI thread only; owned by the control tree.
#pragma once

#include "dui/button.h"

namespace DuiLib {

class COptionUI final : public CButtonUI {
 public:
  std::wstring_view GetClass() const override { return L"Option"; }

  bool IsSelected() const { return selected_; }
  // Sends "selectchanged" when the state changes and send_notify is set.
  void Selected(bool selected, bool send_notify = true);
  const std::wstring& GetSelectedImage() const { return selected_image_; }
  void SetSelectedImage(std::wstring image);

  void Activate() override;
  bool SetAttribute(std::wstring_view name, std::wstring_view value) override;

 protected:
  const std::wstring& StateImage() const override;

 private:
  bool selected_ = false;
  std::wstring selected_image_;
};

}  // namespace DuiLib
