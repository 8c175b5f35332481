// InstallerState: where an install stands, as the installer tells the store's client library
// (message 80005): the state ("start_install", "end_install", "cancel_install"), the product id
// (the sdk-product command-line value) and, for the install start, the window handle. A plain
// value; SendInstallerState sends it on the calling thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

struct InstallerState final {
  std::string state;
  std::string product_id;
  std::optional<std::int32_t> hwnd;

  // {"hwnd" (only when present), "product_id", "state"}, keys in ascending order.
  nlohmann::json ToJson() const;
};

// Logs the state and sends the record as message 80005 in the Global namespace (for an elevated
// receiver), then in the Local one; a failed send is logged only.
void SendInstallerState(const std::string& state, const std::string& product_id, std::optional<std::int32_t> hwnd);
