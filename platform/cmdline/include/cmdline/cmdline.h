// The command-line kit, wide-string variant: typed long options ("--name value" or
// "--name=value"), each registered with its value type. A value that does not convert leaves its
// option absent; an option given twice keeps its last valid value; unregistered options, short
// options, an option with no value after it and arguments without a leading "-" are ignored.
// Getters return an empty optional when an option is absent. The parser owns its values; it is
// filled once and then only read, so reads from several threads are safe after Parse.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace cmdline {

// A whole decimal number: leading blanks and (for signed types) one sign allowed, digits to the
// end, value in range. Empty optional otherwise.
std::optional<int> ParseInt(std::wstring_view text);
std::optional<std::uint64_t> ParseUint64(std::wstring_view text);

class WideParser final {
 public:
  WideParser() = default;
  WideParser(const WideParser&) = delete;
  WideParser& operator=(const WideParser&) = delete;

  // Registers a long option; T is int, std::uint64_t or std::wstring. Registering a name twice
  // keeps the first type.
  template <typename T>
  void Add(std::wstring name) {
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::wstring>);
    options_.try_emplace(std::move(name), Option{Kind<T>(), {}});
  }

  // Parses the arguments after the program name (args[0] is skipped). Values of an earlier
  // Parse are kept unless overridden.
  void Parse(const std::vector<std::wstring>& args);

  // True when the option was given with a valid value.
  bool Has(std::wstring_view name) const;

  // The option's value; empty when it is absent or registered with another type.
  template <typename T>
  std::optional<T> Get(std::wstring_view name) const {
    const auto it = options_.find(name);
    if (it == options_.end()) return std::nullopt;
    if (const T* value = std::get_if<T>(&it->second.value)) return *value;
    return std::nullopt;
  }

 private:
  enum class ValueKind { kInt, kUint64, kText };
  using Value = std::variant<std::monostate, int, std::uint64_t, std::wstring>;
  struct Option {
    ValueKind kind;
    Value value;
  };

  template <typename T>
  static constexpr ValueKind Kind() {
    if constexpr (std::is_same_v<T, int>) return ValueKind::kInt;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return ValueKind::kUint64;
    else return ValueKind::kText;
  }

  void Assign(Option& option, std::wstring_view text);

  std::map<std::wstring, Option, std::less<>> options_;
};

}  // namespace cmdline
