/*
 * Builds the typed records from received JSON, strictly by kind. Required keys go through at(),
 * which throws when they are missing, and the others through Optional; the small readers throw on
 * a wrong kind. A caller therefore gets a finished record or an exception, never a half-filled
 * one.
 */
#include "impl/ipc_records.h"

#include "common/base/strict_json.h"

namespace {

using nlohmann::json;

// Booleans are rejected explicitly, because the JSON library's own number conversion would accept
// true as 1.
std::int32_t Int(const json& value) { return strict_json::ReadInt(value, strict_json::Bool::kRejected); }

bool Bool(const json& value) {
  // The number 0 or the text "true" is refused, not converted. The error is a JSON library type,
  // so a caller's catch of json::exception covers it.
  if (!value.is_boolean())
    throw json::type_error::create(302, "type must be boolean, but is " + std::string(value.type_name()), &value);
  return value.get<bool>();
}

// The member's value when the key is present; throws when it is present with another kind.
template <typename Read>
auto Optional(const json& object, const char* key, Read read) -> std::optional<decltype(read(object))> {
  // A key holding null counts as present, so the null goes to the reader; Bool, for one, throws on
  // it.
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return read(*it);
}

std::string Text(const json& value) { return strict_json::ReadString(value); }

}  // namespace

InstallerAppInstallState InstallerAppInstallState::FromJson(const json& json) {
  InstallerAppInstallState record;
  record.app_id = Text(json.at("app_id"));
  record.state = Text(json.at("state"));
  record.progress = Text(json.at("progress"));
  record.completed_size = Text(json.at("completed_size"));
  record.total_size = Text(json.at("total_size"));
  record.download_speed = Text(json.at("download_speed"));
  record.is_installing_engine = Bool(json.at("is_installing_engine"));
  // The test keeps the record's defaults when a key is missing: app_type stays 0 and engine_name
  // an empty text. A direct assignment would replace them with nullopt.
  if (auto value = Optional(json, "app_type", Int)) record.app_type = value;
  if (auto value = Optional(json, "engine_name", Text)) record.engine_name = value;
  return record;
}

InstallCtrl InstallCtrl::FromJson(const json& json) {
  InstallCtrl record;
  record.code = Int(json.at("code"));
  // Assigned directly, since these members start out absent anyway.
  record.app_id = Optional(json, "app_id", Text);
  record.source = Optional(json, "source", Text);
  return record;
}

InstallerParams InstallerParams::FromJson(const json& json) {
  InstallerParams record;
  record.app_id = Text(json.at("app_id"));
  record.pseudo_protocol = Text(json.at("pseudo_protocol"));
  record.show = Optional(json, "show", Bool);
  return record;
}

CheckEnvironmentResultMessage CheckEnvironmentResultMessage::FromJson(const json& json) {
  CheckEnvironmentResultMessage record;
  record.result = Int(json.at("result"));
  record.msg = Optional(json, "msg", Text);
  return record;
}
