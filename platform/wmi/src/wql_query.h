// The WQL the stand-in understands: "SELECT * FROM <class>" or "SELECT <p>, <p> FROM <class>"
// (keywords in any case, no WHERE clause). Stateless.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::wmi {

struct WqlQuery {
  std::string class_name;
  std::vector<std::string> properties;  // empty for "*"
};

// Nothing for a query outside that form (or longer than 4096 characters).
std::optional<WqlQuery> ParseWql(const std::string& text);

}  // namespace platform::wmi
