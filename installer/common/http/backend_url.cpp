/*
 * Builds an https URL from the configured host, the test one in api debug mode, and `path`, with
 * nothing put between them.
 */
#include "common/http/backend_url.h"

#include "common/base/built_in_settings.h"
#include "common/config/multi_inst.h"

std::string BackendUrl(std::string_view path) {
  const bool test = MultiInst::GetInstance().IsApiDebugMode();
  return "https://" + built_in_settings::Get(test ? "backend_test_host" : "backend_host") + std::string(path);
}
