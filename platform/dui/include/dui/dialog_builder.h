// CDialogBuilder: reads a layout file of the skin (XML) and builds its control tree, the window
// attributes and the fonts into a paint manager. A missing or malformed layout, or an unknown
// tag, is reported (null and LastErrorText), never a crash. UI thread of the target window.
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
};

}  // namespace DuiLib
