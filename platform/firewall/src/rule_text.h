// A firewall rule in Windows' text form: a version ("v2.30") and "Key=Value" fields joined by
// "|", ended by "|". Keys may repeat ("Profile=Private|Profile=Public"); unknown keys are kept
// as they stand; a key that is new to a rule goes where Windows writes it (App before Name). A value holding "|" cannot be written in this form and is refused. Plain value;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace firewall {

class RuleText final {
 public:
  static constexpr std::size_t kMaxFields = 256;

  // A new allowing, inbound, disabled rule for every profile, as Windows makes one.
  static RuleText New();
  // Empty for a text that is not a rule.
  static std::optional<RuleText> Parse(const std::wstring& text);

  std::wstring Format() const;
  // The first value of `key`, if any.
  std::optional<std::wstring> Get(const std::wstring& key) const;
  std::vector<std::wstring> GetAll(const std::wstring& key) const;
  // Replaces every field of `key` by one (or, with no value, removes them); false for a value
  // the form cannot hold.
  bool Set(const std::wstring& key, const std::optional<std::wstring>& value);
  bool SetAll(const std::wstring& key, const std::vector<std::wstring>& values);

 private:
  std::wstring version_ = L"v2.30";
  std::vector<std::pair<std::wstring, std::wstring>> fields_;
};

}  // namespace firewall
