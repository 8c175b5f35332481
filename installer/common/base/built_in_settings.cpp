#include "common/base/built_in_settings.h"

#include <map>

#include "win32/system_root.h"

namespace built_in_settings {
namespace {

// One entry per setting: name, built-in default. Keep sorted by name.
const std::map<std::string_view, std::string_view>& Defaults() {
  static const std::map<std::string_view, std::string_view> defaults = {
      // App-detail service of the back end (base URL, https).
      {"app_detail_base_url", "https://kio-api.halvex.com"},
      // Back end: the production and the test endpoint (host, or host:port), chosen by the
      // product's "api_debug_mode" setting.
      {"backend_host", "api.kio.halvex.com"},
      {"backend_test_host", "test-api.kio.halvex.com"},
      // Analytics collector: its RSA-1024 public key (PEM, SubjectPublicKeyInfo, body on one line)
      // and the fallback session key with its wrapped form under that key, used when no fresh
      // session key can be made. Replace all three together with the collection service's key.
      {"collector_fallback_key", "FB37D55DF384DA3F"},
      {"collector_fallback_wrapped_key",
       "rUAQfNXVApUL8iGffu1u/ITBw4ZYrAHF5fs996lmBvVnFrNRXZkw6tGjSrA8NduTyChkjP8COvErEO+qa2WBsGfRjD8yE/T9QhaINX+esSunE1iOm3gNWq/WUimOECJYJXWbXPq/dY1CZFor3PEG4Iontu75qTeCcti26/HB9PQ="},
      // Analytics collector's host (a DNS name of the collection service) and TCP port.
      {"collector_host", "tc.halvex.com"},
      {"collector_port", "8081"},
      {"collector_public_key",
       "-----BEGIN PUBLIC KEY-----\n"
       "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCyyK5jQCImKX1CFHFNiwsy6x8SUAGQZmiehfJ3vBhmlpdr10A3cLoy+b/kqTPjEwImNCTzVFvU9XRIX94quVK2qlrVrxMpKeQ/wv6rKp25r5Gjido8x+C17EkeWFr2tW2aR8uhCRgUVkWyQ+RBeF577LLNz043eLZKdcbJCPDo5QIDAQAB\n"
       "-----END PUBLIC KEY-----"},
      // Diagnosis upload service of the back end: production and test base URLs (https); the
      // test one is used in api debug mode.
      {"diagnosis_upload_base_url", "https://kio-log.halvex.com"},
      {"diagnosis_upload_test_base_url", "https://kio-log-test.halvex.com"},
      // Feedback service: its base URL (https), the product's id there, and the avatar shown for
      // the product's users.
      {"feedback_avatar_url", "https://static.support.halvex.com/static/desktop/img/products/def-product-logo.png"},
      {"feedback_base_url", "https://support.halvex.com"},
      {"feedback_product_id", "440012"},
      // Longest time a JSON POST to the back end may take, in milliseconds.
      {"http_post_timeout_ms", "60000"},
      // The privacy policy opened from the install window's start card.
      {"privacy_policy_url", "https://kio.halvex.com/privacy.html"},
      // Recall service of the back end: production and test base URLs (https); the test one is
      // used in api debug mode.
      {"recall_base_url", "https://kio-recall.halvex.com"},
      {"recall_test_base_url", "https://kio-recall-test.halvex.com"},
      // The messenger support group shown by the dialogs until the back end names another: its
      // number and its invitation link (group key, authorisation key and number in the query).
      {"support_group_link",
       "https://join.zimo.com/group?_wv=1027&k=rCy5hHgMZWhSl-mQGQaU9R1GxU5TBknM&authKey="
       "5tMUuS%2Bi37vquxeXhowtc8gQV1TwNi4S3xdHpn0RjWFLf5Q%2B40Ek5p%2FPcw%3D%3D&noverify=0&group_code=736104295"},
      {"support_group_number", "736104295"},
      // Analytics app keys: the product's, and the one used in SDK debug mode.
      {"telvar_app_key", "7QX2PLM4KD9RBZ3T"},
      {"telvar_debug_app_key", "CVDEBUG000000001"},
      // The user agreement opened from the install window's start card.
      {"user_agreement_url", "https://kio.halvex.com/agreement.html"},
  };
  return defaults;
}

}  // namespace

std::string Default(std::string_view name) {
  const auto& defaults = Defaults();
  const auto it = defaults.find(name);
  return it == defaults.end() ? std::string() : std::string(it->second);
}

std::string Get(std::string_view name) { return platform::SystemRoot::Get().Setting(name, Default(name)); }

}  // namespace built_in_settings
