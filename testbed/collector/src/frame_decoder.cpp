/*
 * Takes a request frame apart layer by layer and stops at the first layer that is wrong, with the
 * reason in `error`. DecodeFrame checks the framing, reads the socket package, unwraps the session
 * key from the header, then decrypts and inflates the body. DecodeRecord reads the plain package
 * and its single record into the same DecodedEvent. Fields without a member of their own end up in
 * `fixed`, and ToJson turns the result into one object.
 */
#include "collector/frame_decoder.h"

#include <algorithm>

#include "collector/package_crypto.h"
#include "collector/wire_reader.h"

namespace collector {
namespace {

// Type 12 is the zero that carries no value bytes, so it has to count as an integer beside the
// four widths.
bool IsInteger(const Element& e) { return e.type <= 3 || e.type == 12; }
bool IsText(const Element& e) { return e.type == 6 || e.type == 7; }

// A map of texts to texts, or false.
bool Texts(const Element& map, TextPairs& out) {
  if (map.type != 8) return false;
  // Items alternate between key and value, so each step takes two. An empty map succeeds and adds
  // nothing.
  for (std::size_t i = 0; i + 1 < map.items.size(); i += 2) {
    const Element& key = map.items[i];
    const Element& value = map.items[i + 1];
    if (!IsText(key) || key.tag != 0 || !IsText(value) || value.tag != 1) return false;
    out.emplace_back(key.bytes, value.bytes);
  }
  return true;
}

// Every field other than `skip` as JSON by tag: integers as numbers, texts and blocks as text,
// maps as objects.
nlohmann::json OtherFields(const std::vector<Element>& fields, std::initializer_list<int> skip) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& field : fields) {
    if (std::find(skip.begin(), skip.end(), field.tag) != skip.end()) continue;
    const std::string tag = std::to_string(field.tag);
    if (IsInteger(field)) {
      out[tag] = field.integer;
    } else if (IsText(field) || field.type == 13) {
      out[tag] = field.bytes;
    } else if (field.type == 8) {
      TextPairs pairs;
      Texts(field, pairs);
      out[tag] = nlohmann::json::object();
      // A key sent twice keeps its last value here, because a JSON object holds one value per key.
      for (const auto& [k, v] : pairs) out[tag][k] = v;
    } else {
      out[tag] = "type " + std::to_string(field.type);
    }
  }
  return out;
}

bool Fail(std::string& error, std::string what) {
  error = std::move(what);
  return false;
}

// The counterpart of Fail for functions that return an optional: nullopt_t converts to an empty
// optional of any type.
std::nullopt_t Reject(std::string& error, std::string what) {
  error = std::move(what);
  return std::nullopt;
}

bool DecodeRecord(std::string_view plain, DecodedEvent& event, std::string& error) {
  std::vector<Element> package;
  if (!ParseFields(plain, package, error)) return false;
  const Element* version = FindField(package, 0);
  const Element* app_key = FindField(package, 1);
  const Element* list = FindField(package, 4);
  if (!version || !IsInteger(*version) || !app_key || !IsText(*app_key)) return Fail(error, "package fields 0/1 wrong");
  // Exactly one struct is accepted: an empty list or a batch of two records fails as a whole.
  if (!list || list->type != 9 || list->items.size() != 1 || list->items[0].type != 10 || list->items[0].tag != 0) {
    return Fail(error, "package tag 4 is not a list of one struct");
  }
  event.app_key = app_key->bytes;
  const std::vector<Element>& record = list->items[0].items;
  const Element* code = FindField(record, 3);
  const Element* params = FindField(record, 5);
  const Element* time = FindField(record, 7);
  if (!code || !IsText(*code) || !time || !IsInteger(*time) || !params) return Fail(error, "record fields 3/5/7 wrong");
  if (!Texts(*params, event.params)) return Fail(error, "record tag 5 is not a text map");
  event.event_code = code->bytes;
  event.event_time = time->integer;
  // Fields already held as members are left out. The version, tag 0, was only checked to be an
  // integer, so its value is reported here.
  event.fixed["package"] = OtherFields(package, {1, 4});
  event.fixed["record"] = OtherFields(record, {3, 5, 7});
  return true;
}

}  // namespace

std::optional<DecodedEvent> DecodeFrame(std::string_view frame, std::string_view private_key_pem, std::string& error) {
  if (frame.size() < 4) return Reject(error, "frame shorter than 4 bytes");
  const std::size_t declared = (static_cast<std::uint8_t>(frame[0]) << 8) | static_cast<std::uint8_t>(frame[1]);
  // The length covers the whole frame, its own two bytes included. Two bytes hold at most 65535,
  // so a longer frame cannot match.
  if (declared != frame.size()) {
    return Reject(error, "length field " + std::to_string(declared) + " for " + std::to_string(frame.size()) + " bytes");
  }
  if (frame.substr(frame.size() - 2) != "\r\n") return Reject(error, "frame does not end in CR LF");
  std::vector<Element> socket;
  // Drops the two length bytes and the CR LF: a 100-byte frame leaves 96 bytes of fields.
  if (!ParseFields(frame.substr(2, frame.size() - 4), socket, error)) return std::nullopt;
  DecodedEvent event;
  const Element* header = FindField(socket, 0);
  const Element* body = FindField(socket, 1);
  if (!header || !Texts(*header, event.header)) return Reject(error, "socket tag 0 is not a text map");
  if (!body || body->type != 13) return Reject(error, "socket tag 1 is not a byte block");
  std::string wrapped;
  // The last "tvr_key" wins. If there is none, `wrapped` stays empty, which UnwrapKey refuses, so
  // the error below covers that case too.
  for (const auto& [key, value] : event.header) {
    if (key == "tvr_key") wrapped = value;
  }
  const auto key = package_crypto::UnwrapKey(wrapped, private_key_pem);
  // AES-128 needs exactly 16 bytes, and code that encrypts an answer with this key relies on that
  // size.
  if (!key || key->size() != 16) return Reject(error, "tvr_key does not unwrap to 16 bytes");
  event.session_key = *key;
  const auto padded_off = package_crypto::DecryptBody(body->bytes, *key, error);
  // DecryptBody has already set `error`; Gunzip reports no reason, so the next check supplies one.
  if (!padded_off) return std::nullopt;
  const auto plain = package_crypto::Gunzip(*padded_off);
  if (!plain) return Reject(error, "body is not one whole gzip stream");
  if (!DecodeRecord(*plain, event, error)) return std::nullopt;
  return event;
}

nlohmann::json ToJson(const DecodedEvent& event) {
  nlohmann::json out;
  out["event_code"] = event.event_code;
  out["event_time"] = event.event_time;
  out["app_key"] = event.app_key;
  out["params"] = nlohmann::json::object();
  for (const auto& [k, v] : event.params) out["params"][k] = v;
  // Pairs in an array keep the wire order and repeated names, which the object used for the
  // parameters does not.
  out["header"] = nlohmann::json::array();
  for (const auto& [k, v] : event.header) out["header"].push_back({k, v});
  out["fixed"] = event.fixed;
  return out;
}

}  // namespace collector
