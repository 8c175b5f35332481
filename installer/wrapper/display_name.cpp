/*
 * Converts the configured UTF-8 name; unset and empty both give the built-in one.
 */
#include "wrapper/display_name.h"

#include "common/base/text_util.h"
#include "global_config.h"

std::wstring DisplayName() {
  const auto name = GlobalConfig::Instance().install_config.Get().display_name;
  return name && !name->empty() ? Utf8ToWide(*name) : L"Halvex Kio";
}
