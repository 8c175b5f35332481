#include "dui/edit.h"

#include "attributes.h"

namespace DuiLib {

bool CEditUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // Only read-only fields exist: "readonly" is accepted when it asks for that.
  if (name == L"readonly") return attributes::ParseBool(value).value_or(false);
  return CLabelUI::SetAttribute(name, value);
}

}  // namespace DuiLib
