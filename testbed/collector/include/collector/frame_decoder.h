// Decodes one request frame the way the collection service reads it: length and CR LF, the
// socket package, the session key unwrapped with the collector's private key, the body decrypted,
// its padding checked, gunzipped, then the request package and its one event record. Every
// fixed field is reported so tests can compare it with the protocol. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace collector {

using TextPairs = std::vector<std::pair<std::string, std::string>>;

struct DecodedEvent {
  TextPairs header;          // wire order
  std::string session_key;   // the unwrapped "tvr_key"
  std::string app_key;
  std::string event_code;
  std::int64_t event_time = 0;
  TextPairs params;          // wire order, values as sent (escaped)
  // The other fields by tag: {"package": {...}, "record": {...}}.
  nlohmann::json fixed;
};

std::optional<DecodedEvent> DecodeFrame(std::string_view frame, std::string_view private_key_pem,
                                        std::string& error);

// One JSON object: event code, time, parameters, header, app key and fixed fields.
nlohmann::json ToJson(const DecodedEvent& event);

}  // namespace collector
