// oem::OemTable: the configs table in "OTable.db" of the per-user "db" folder, where the install
// engine keeps the back end's component list per channel so that an install-only run can read it
// back. The engine owns one for its lifetime and uses it from the engine thread. Nothing is
// thrown: a record that cannot be stored or read back is simply absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/config/config_table.h"
#include "common/data/client_update_info.h"

namespace oem {

class OemTable final : public config_table::ConfigTable {
 public:
  OemTable();

  // The stored record of the channel; empty when there is none or its text is unusable.
  std::optional<data::ClientUpdateInfo> GetClientUpdateInfo(std::uint64_t channel_id);
  void SetClientUpdateInfo(std::uint64_t channel_id, const data::ClientUpdateInfo& info);

  // The row key of a channel's record: "oem.channel.client_update_info.<channel>".
  static std::string ChannelKey(std::uint64_t channel_id);

  // The stored text read as a record; empty on a parse error or a missing or mistyped key.
  static std::optional<data::ClientUpdateInfo> ParseClientUpdateInfo(const std::string& text);
};

}  // namespace oem
