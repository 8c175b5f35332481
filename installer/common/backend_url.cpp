/*
 * Joins the host for the current mode and the path, which must bring its own leading slash.
 */
#include "common/backend_url.h"

#include "common/built_in_settings.h"
#include "common/multi_inst.h"

std::string BackendUrl(std::string_view path) {
  const bool test = MultiInst::GetInstance().IsApiDebugMode();
  return "https://" + built_in_settings::Get(test ? "backend_test_host" : "backend_host") + std::string(path);
}
