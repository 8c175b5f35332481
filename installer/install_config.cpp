/*
 * Moves an InstallConfig to and from JSON, key by key. Reading touches only members whose key is
 * present, so defaults survive a partial record; writing leaves out members that hold no value.
 * auto_authorize takes part in neither direction.
 */
#include "install_config.h"

#include "common/base/strict_json.h"

namespace {

using nlohmann::json;
using strict_json::Bool;

// Only a missing key is skipped; one that holds null still reaches the reader.
template <typename Reader>
void ReadKey(const json& object, const char* key, Reader&& read) {
  const auto it = object.find(key);
  if (it != object.end()) read(*it);
}

// Negative values cannot be written as unsigned without changing their meaning.
json NonNegativeAsUnsigned(int value) {
  // The JSON library keeps signed and unsigned integers as distinct types. So 1 is stored as
  // unsigned 1, while -1 stays signed, since the cast would turn it into 4294967295.
  return value >= 0 ? json(static_cast<std::uint32_t>(value)) : json(value);
}

}  // namespace

void InstallConfig::FromJson(const json& object, InstallConfig& config) {
  if (!object.is_object()) return;
  // The returned reader refers to the member itself, so it must not outlive `config`; here each
  // one is used up within its ReadKey call.
  auto number = [](std::optional<int>& member, Bool booleans) {
    return [&member, booleans](const json& value) { member = strict_json::ReadInt(value, booleans); };
  };
  auto text = [](std::optional<std::string>& member) {
    return [&member](const json& value) { member = strict_json::ReadString(value); };
  };
  // The keys are read in this fixed order. When one throws, the members of earlier keys already
  // hold their new values and the later ones still have their old values.
  ReadKey(object, "channel_id", [&](const json& v) { config.channel_id = strict_json::ReadUint64(v, Bool::kRejected); });
  ReadKey(object, "build_id", [&](const json& v) { config.build_id = strict_json::ReadUint64(v, Bool::kRejected); });
  ReadKey(object, "source_trace", text(config.source_trace));
  ReadKey(object, "version", text(config.version));
  ReadKey(object, "client_type", number(config.client_type, Bool::kRejected));
  ReadKey(object, "corvane_main_version", text(config.corvane_main_version));
  // ctrl_code and the three switches for auto start and links also accept a JSON boolean; the
  // other numbers throw on one.
  ReadKey(object, "ctrl_code", number(config.ctrl_code, Bool::kAsNumber));
  ReadKey(object, "app_type", number(config.app_type, Bool::kRejected));
  ReadKey(object, "app_id", text(config.app_id));
  ReadKey(object, "display_name", text(config.display_name));
  ReadKey(object, "auto_start_market", number(config.auto_start_market, Bool::kAsNumber));
  ReadKey(object, "create_desktop_link", number(config.create_desktop_link, Bool::kAsNumber));
  ReadKey(object, "create_start_menu_link", number(config.create_start_menu_link, Bool::kAsNumber));
  ReadKey(object, "client_pseudo_protocol", text(config.client_pseudo_protocol));
  ReadKey(object, "carousel_image_url",
          [&](const json& v) { config.carousel_image_url = strict_json::ReadStringArray(v); });
  ReadKey(object, "install_mode", number(config.install_mode, Bool::kRejected));
  ReadKey(object, "pullup_type", number(config.pullup_type, Bool::kRejected));
  ReadKey(object, "app_pullup_type", number(config.app_pullup_type, Bool::kRejected));
  ReadKey(object, "install_priority", number(config.install_priority, Bool::kRejected));
  // Copied as raw JSON without a type check, so ToJson gives it back in whatever shape it came.
  ReadKey(object, "report_info", [&](const json& v) { config.report_info = v; });
}

json InstallConfig::ToJson() const {
  json object = json::object();
  // An empty member leaves no key, so reading the output into a fresh config brings back the
  // default, not the empty state: a cleared pullup_type returns as 1.
  auto put = [&object](const char* key, const auto& member) {
    if (member) object[key] = *member;
  };
  // Used for the same four members that accept a boolean on reading.
  auto put_unsigned = [&object](const char* key, const std::optional<int>& member) {
    if (member) object[key] = NonNegativeAsUnsigned(*member);
  };
  put("channel_id", channel_id);
  put("build_id", build_id);
  put("source_trace", source_trace);
  put("version", version);
  put("client_type", client_type);
  put("corvane_main_version", corvane_main_version);
  put("app_type", app_type);
  put("app_id", app_id);
  put("display_name", display_name);
  put_unsigned("auto_start_market", auto_start_market);
  put_unsigned("create_desktop_link", create_desktop_link);
  put_unsigned("create_start_menu_link", create_start_menu_link);
  put("client_pseudo_protocol", client_pseudo_protocol);
  put("carousel_image_url", carousel_image_url);
  put("install_mode", install_mode);
  put("pullup_type", pullup_type);
  put("app_pullup_type", app_pullup_type);
  put("install_priority", install_priority);
  put("report_info", report_info);
  put_unsigned("ctrl_code", ctrl_code);
  return object;
}
