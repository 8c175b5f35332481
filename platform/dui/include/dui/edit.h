// CEditUI: a read-only text field (the kit offers no text entry): its text over its background
// image, with the text padding of the layout. UI thread only; owned by the control tree.
#pragma once

#include "dui/label.h"

namespace DuiLib {

class CEditUI final : public CLabelUI {
 public:
  std::wstring_view GetClass() const override { return L"Edit"; }
  bool IsReadOnly() const { return true; }
  bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
};

}  // namespace DuiLib
