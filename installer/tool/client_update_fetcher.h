// The client-update request: asks the back end which components make up the product for this
// machine and channel (with the environment record), first through libcurl with retries, then
// once through WinHTTP, and reads the reply into a data::ClientUpdateInfo. Failures record their
// InstallErrorCode (1, 6 or 104) and detail codes in GlobalConfig. Blocking, on the caller's
// thread (the engine thread).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "common/data/client_update_info.h"
#include "common/data/env_info.h"

struct ClientUpdateRequest final {
  std::string guid;
  std::int32_t scene = 2;
  std::uint32_t supply_channel = 0;
  std::int32_t oem_type = 0;
  EnvInfo env_info;

  nlohmann::json ToJson() const;
};

// The reply's bounds: larger or deeper replies are unusable.
inline constexpr std::size_t kMaxClientUpdateReplyBytes = 1024 * 1024;

std::optional<data::ClientUpdateInfo> RequestClientUpdateInfo();

// Steps 6 to 8 of the request: the reply body read into a record with at least one component,
// each component safe to use; throws the JSON library's exception (or std::runtime_error for a
// refused value) on anything else.
data::ClientUpdateInfo ReadClientUpdateReply(const std::string& body);
