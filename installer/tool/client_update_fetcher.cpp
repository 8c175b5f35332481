/*
 * Asks the back end for the product's component list and accepts the answer only after checking
 * it. RequestClientUpdateInfo builds the body, PostRequest sends it through libcurl and then
 * WinHTTP, and ReadClientUpdateReply validates the reply. A failed step ends in an empty optional,
 * with its reason left in the shared GlobalConfig, where a later request can overwrite it.
 */
#include "tool/client_update_fetcher.h"

#include <stdexcept>

#include "common/http/backend_url.h"
#include "common/base/file_helper.h"
#include "common/http/http_helpers.h"
#include "common/base/logger.h"
#include "common/base/strict_json.h"
#include "common/http/winhttp_helpers.h"
#include "global_config.h"
#include "report/telvar_client.h"

namespace {

using nlohmann::json;

constexpr const char* kClientUpdatePath = "/v3/pckio_client_update";
// With 2000 ms between attempts, 15 failures add roughly half a minute to the requests' own time,
// and the calling thread waits through it.
constexpr int kCurlAttempts = 15;
constexpr int kCurlPauseMs = 2000;

bool Succeeded(const HttpResult& result) {
  // An empty body counts as a failure even with code 200, since there would be nothing to parse,
  // so it is retried too.
  return result.http_code < 400 && result.error_code == 0 && !result.body.empty();
}

// The reply as JSON, refused when it is larger or nested deeper than a reply can be.
json ParseBoundedReply(const std::string& body) {
  // Checked before parsing, so an oversized body costs no parse: 1048576 bytes pass, 1048577 are
  // refused.
  if (body.size() > kMaxClientUpdateReplyBytes)
    throw std::runtime_error("reply of " + std::to_string(body.size()) + " bytes is too large");
  return strict_json::Parse(body);
}

// The reply of the libcurl route (with its retries), else of the WinHTTP route; empty with the
// codes recorded when both failed.
std::optional<std::string> PostRequest(const std::string& url, const std::string& body) {
  GlobalConfig& config = GlobalConfig::Instance();
  // Declared outside the retry lambda so that the last attempt's body and codes are still there
  // afterwards.
  HttpResult curl;
  if (RetryCall(
          [&] {
            curl = CurlPost(url, body);
            LOG("retry update api, http code: {} error code: {} url: {}", curl.http_code, curl.error_code, url);
            return Succeeded(curl);
          },
          kCurlAttempts, kCurlPauseMs)) {
    return std::move(curl.body);
  }
  // Recorded before the fallback runs: libcurl's codes take details 0 and 1, WinHTTP's take 2 and
  // 3, which keeps the two routes apart.
  config.install_error_code = kClientUpdateRequestFailed;
  config.detail_code_0 = curl.http_code;
  config.detail_code_1 = curl.error_code;
  LOG("curl post error, httpcode {}, errorcode {}", curl.http_code, curl.error_code);
  HttpResult winhttp = WinHttpPost(url, body, "");
  if (!Succeeded(winhttp)) {
    config.detail_code_2 = winhttp.http_code;
    config.detail_code_3 = winhttp.error_code;
    LOG("winhttp post error, httpcode {}, errorcode {}", winhttp.http_code, winhttp.error_code);
    return std::nullopt;
  }
  // The fallback succeeded, so the request error recorded above must not stay behind as the
  // install's result.
  config.install_error_code = kInstallOk;
  config.detail_code_0 = 0;
  return std::move(winhttp.body);
}

}  // namespace

json ClientUpdateRequest::ToJson() const {
  json env = json::object();
  EnvInfo::ToJson(env, env_info);
  return {{"guid", guid}, {"scene", scene}, {"supply_channel", supply_channel}, {"oem_type", oem_type}, {"env_info", env}};
}

data::ClientUpdateInfo ReadClientUpdateReply(const std::string& body) {
  const json reply = ParseBoundedReply(body);
  const auto code = reply.find("code");
  // find also gives end() when the reply is no object, so an array or a bare number is refused
  // here; a missing "data" makes at() throw below.
  if (code == reply.end() || !code->is_number() || *code != 0) throw std::runtime_error("reply code is not 0");
  data::ClientUpdateInfo info = data::ClientUpdateInfo::FromJson(reply.at("data"));
  if (info.components.empty()) throw std::runtime_error("reply lists no component");
  if (const auto unsafe = data::FindUnsafeComponent(info.components)) throw std::runtime_error(*unsafe);
  return info;
}

std::optional<data::ClientUpdateInfo> RequestClientUpdateInfo() {
  GlobalConfig& config = GlobalConfig::Instance();
  ClientUpdateRequest request;
  request.guid = TelvarClient::TelvarDeviceId();
  request.supply_channel = static_cast<std::uint32_t>(config.install_config.Get().channel_id.value_or(0));
  request.env_info = GetEnvInfo();
  std::string body;
  try {
    // dump throws when a string is not valid UTF-8, which the collected machine data could
    // contain.
    body = request.ToJson().dump();
  } catch (const json::exception& error) {
    LOG("post data json dump fail, message: {}", error.what());
    config.install_error_code = kSerialiseRequestFailed;
    return std::nullopt;
  }
  const std::optional<std::string> reply = PostRequest(BackendUrl(kClientUpdatePath), body);
  if (!reply) return std::nullopt;
  try {
    return ReadClientUpdateReply(*reply);
  } catch (const std::exception& error) {
    LOG("json parse fail, {}", error.what());
    config.install_error_code = kClientUpdateReplyUnusable;
    return std::nullopt;
  }
}
