#include "common/config/oem_table.h"

#include <fmt/format.h>

#include "common/base/strict_json.h"
#include "report/telvar_client.h"

namespace oem {
namespace {

std::wstring OTablePath() {
  return MultiInst::GetInstance().GetUserDataPath(UserDataDir::kDb, true) + L"\\OTable.db";
}

}  // namespace

std::string OemTable::ChannelKey(std::uint64_t channel_id) {
  return fmt::format("oem.channel.client_update_info.{}", channel_id);
}

OemTable::OemTable() : ConfigTable(OTablePath(), TelvarClient::TelvarDeviceId()) {}

std::optional<data::ClientUpdateInfo> OemTable::GetClientUpdateInfo(std::uint64_t channel_id) {
  const auto row = Get(ChannelKey(channel_id));
  if (!row) return std::nullopt;
  return ParseClientUpdateInfo(row->value);
}

void OemTable::SetClientUpdateInfo(std::uint64_t channel_id, const data::ClientUpdateInfo& info) {
  // A record from the back end may carry bytes that are not UTF-8; they are stored replaced
  // rather than failing the write.
  const std::string text = info.ToJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  Set({ChannelKey(channel_id), text, false, std::string()});
}

std::optional<data::ClientUpdateInfo> OemTable::ParseClientUpdateInfo(const std::string& text) {
  try {
    return data::ClientUpdateInfo::FromJson(strict_json::Parse(text));
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace oem
