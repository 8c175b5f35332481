/*
 * Reads and writes the update description and judges its components in a separate step. FromJson
 * checks only that keys and types fit and throws otherwise; it does not look at what names,
 * addresses or digests contain. That is left to FindUnsafeComponent, which a caller has to run
 * itself before using them. It stops at the first component that fails and returns a message, or
 * nothing when all pass, as an empty list does.
 */
#include "common/data/client_update_info.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "common/base/strict_json.h"

namespace data {
namespace {

// Counted in bytes, so a UTF-8 name with multi-byte characters reaches it sooner.
constexpr std::size_t kMaxNameLength = 128;

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 name devices in every folder, whatever extension follows
// them ("NUL.7z" is the null device), so such a name never becomes a file.
bool IsDeviceName(std::string_view name) {
  // Cuts at the first dot, then drops blanks and ignores case: "com1 .txt" becomes "COM1" and
  // matches, while "COM10" has five characters and does not.
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         std::isdigit(static_cast<unsigned char>(stem[3]));
}

bool IsSafeName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength || name == "." || name == "..") return false;
  // Windows drops trailing dots and blanks, so "a." would name the same file as "a".
  if (name.back() == '.' || name.back() == ' ') return false;
  if (IsDeviceName(name)) return false;
  // Refusing both slashes and the colon keeps a folder part, a drive or an NTFS stream out of the
  // name. The unsigned cast stops bytes from 0x80 up from counting as control characters where
  // char is signed.
  return std::none_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
  });
}

bool IsHttpsUrl(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  // Demands something after the scheme and also guarantees that std::equal below does not read
  // past the end of the url.
  if (url.size() <= kScheme.size()) return false;
  const bool https = std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char a, char b) {
    // Only the url's side is lowered, so kScheme itself must stay in lower case.
    return a == std::tolower(static_cast<unsigned char>(b));
  });
  return https && std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

bool IsMd5Text(std::string_view md5) {
  // Both letter cases pass, so a comparison with a computed digest has to allow for either.
  return md5.size() == 32 && std::all_of(md5.begin(), md5.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

using nlohmann::json;
using strict_json::Bool;

Component Component::FromJson(const json& object) {
  Component component;
  component.size = strict_json::ReadUint64(object.at("size"), Bool::kRejected);
  // The cast does not check for a known enumerator; an unfamiliar number is kept, and ToJson
  // writes it back unchanged.
  component.type = static_cast<ComponentType>(strict_json::ReadInt(object.at("type"), Bool::kRejected));
  component.name = strict_json::ReadString(object.at("name"));
  component.url = strict_json::ReadString(object.at("url"));
  component.md5 = strict_json::ReadString(object.at("md5"));
  component.version = strict_json::ReadString(object.at("version"));
  return component;
}

json Component::ToJson() const {
  return json{{"size", size},
              {"type", static_cast<std::int32_t>(type)},
              {"name", name},
              {"url", url},
              {"md5", md5},
              {"version", version}};
}

ClientUpdateInfo ClientUpdateInfo::FromJson(const json& object) {
  ClientUpdateInfo info;
  info.version = strict_json::ReadString(object.at("version"));
  // An absent "exp_id" leaves the optional empty, and ToJson then omits the key.
  if (const auto it = object.find("exp_id"); it != object.end()) info.exp_id = strict_json::ReadString(*it);
  // get_ref throws the library's type_error when "components" is not an array.
  const auto& items = object.at("components").get_ref<const json::array_t&>();
  info.components.reserve(items.size());
  // One malformed component throws and discards the whole description, not just that entry.
  for (const auto& item : items) info.components.push_back(Component::FromJson(item));
  return info;
}

json ClientUpdateInfo::ToJson() const {
  json object = json::object();
  object["version"] = version;
  if (exp_id) object["exp_id"] = *exp_id;
  json list = json::array();
  for (const auto& component : components) list.push_back(component.ToJson());
  object["components"] = std::move(list);
  return object;
}

std::optional<std::string> FindUnsafeComponent(const std::vector<Component>& components) {
  for (const Component& component : components) {
    // A refused name may hold control characters or broken UTF-8, so it is quoted as JSON. The two
    // messages below can append the name as it is because it has passed this check.
    if (!IsSafeName(component.name)) return "unsafe component name: " + json(component.name).dump(-1, ' ', false, json::error_handler_t::replace);
    if (!IsHttpsUrl(component.url)) return "component url is not https: " + component.name;
    if (!IsMd5Text(component.md5)) return "component md5 is not 32 hex digits: " + component.name;
  }
  return std::nullopt;
}

}  // namespace data
