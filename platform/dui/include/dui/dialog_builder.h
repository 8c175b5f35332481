// CDialogBuilder: reads a layout file of the skin (XML), or layout text the kit holds itself,
// and builds its control tree, the window attributes and the fonts into a paint manager. A
// missing or malformed layout, or an unknown tag, is reported (null and LastErrorText), never a
// crash. UI thread of the target window.
#pragma once

#include <string_view>

#include "dui/control.h"
#include "dui/dialog_builder_callback.h"
#include "dui/message_filter.h"
#include "dui/query_control_text.h"
#include "dui/paint_manager.h"

namespace DuiLib {

class CDialogBuilder final {
 public:
  // The root control (owned by the caller until attached), or null.
  CControlUI* Create(std::wstring_view skin_file, CPaintManagerUI& manager, IDialogBuilderCallback* callback = nullptr,
                     IQueryControlText* texts = nullptr);
  // The same from layout text the caller holds (a window the kit draws itself); `name` names it
  // in error texts.
  CControlUI* CreateFromText(std::string_view xml, std::wstring_view name, CPaintManagerUI& manager,
                             IDialogBuilderCallback* callback = nullptr, IQueryControlText* texts = nullptr);
};

}  // namespace DuiLib
