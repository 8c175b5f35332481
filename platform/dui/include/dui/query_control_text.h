// IQueryControlText: the source of control texts that a layout names by id ("textid"). Called
// while a layout is built, on the window's UI thread.
#pragma once

#include <string>
#include <string_view>

namespace DuiLib {

class IQueryControlText {
 public:
  virtual ~IQueryControlText() = default;
  // The text for the id; empty keeps the layout's "text".
  virtual std::wstring QueryControlText(std::wstring_view text_id, std::wstring_view control_class) = 0;
};

}  // namespace DuiLib
