/*
 * Builds the install-state record and sends it to the store's client library through the message
 * catalogue.
 */
#include "tool/installer_state.h"

#include "common/ipc/message_catalogue.h"
#include "common/base/logger.h"

nlohmann::json InstallerState::ToJson() const {
  nlohmann::json json = {{"product_id", product_id}, {"state", state}};
  // Without a window the key is left out, not sent as null.
  if (hwnd) json["hwnd"] = *hwnd;
  return json;
}

void SendInstallerState(const std::string& state, const std::string& product_id, std::optional<std::int32_t> hwnd) {
  LOG("send state:{}", state);
  const ipc::GlobalThenLocal sent = ipc::SendInstallerStateMessage(state, product_id, hwnd);
  // The two sends are judged separately, so one may fail while the other arrives.
  if (!sent.global) LOG("send ipc to pckiosdk failed. is uac mode:true");
  if (!sent.local) LOG("send ipc to pckiosdk uac failed.is uac mode:false");
}
