// IDialogBuilderCallback: makes controls for layout tags the kit does not know. Called while a
// layout is built, on the window's UI thread; the kit takes ownership of what it returns.
#pragma once

#include <string_view>

namespace DuiLib {

class CControlUI;

class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  // A new control for the tag, or null (the tag is then reported).
  virtual CControlUI* CreateControl(std::wstring_view class_name) = 0;
};

}  // namespace DuiLib
