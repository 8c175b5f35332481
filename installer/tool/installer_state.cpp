#include "tool/installer_state.h"

nlohmann::json InstallerState::ToJson() const {
  nlohmann::json json = {{"product_id", product_id}, {"state", state}};
  if (hwnd) json["hwnd"] = *hwnd;
  return json;
}
