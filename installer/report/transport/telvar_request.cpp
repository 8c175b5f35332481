/*
 * Packs an event into its wire payload, uploads it and decides whether the answer means delivered.
 * Create packs at once; Run later makes one attempt on a worker and posts either success or
 * failure to TransportMgr, which settles the event. An empty payload is the shared sign of failed
 * packing.
 */
#include "report/transport/telvar_request.h"

#include <cstdlib>

#include "common/base/built_in_settings.h"
#include "report/request_codec.h"
#include "report/telvar_client.h"
#include "report/transport/telvar_uploader.h"
#include "report/transport/transport_mgr.h"
#include "report/utils/log/log.h"

namespace {

std::string CollectorHost() { return built_in_settings::Get("collector_host"); }

// Text that is not a number, such as "abc", parses as 0 and gives 8081, as does an out-of-range
// value such as "70000"; "9000" is used as it is.
std::uint16_t CollectorPort() {
  const long port = std::strtol(built_in_settings::Get("collector_port").c_str(), nullptr, 10);
  return port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 8081;
}

std::string ParamOrEmpty(const TelvarRequest::Params& params, const char* key) {
  const auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

}  // namespace

std::shared_ptr<TelvarRequest> TelvarRequest::Create(const std::string& event_code, const Params& params) {
  // The constructor is private, which std::make_shared could not call. Shared ownership is
  // required, because Run uses shared_from_this.
  std::shared_ptr<TelvarRequest> request(new TelvarRequest());
  request->event_code = event_code;
  request->params = params;
  if (TelvarClient::config().upload_mode == 1) {
    request->uploader = std::make_shared<TcpUploader>();
  } else {
    request->uploader = std::make_shared<HttpUploader>();
  }
  request->Pack();
  return request;
}

void TelvarRequest::Pack() {
  const std::string& app_key = TelvarClient::config().app_key;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (RequestCodec::BuildRequest(app_key, event_code, params, payload)) return;
  }
  // Clears whatever a failed build may have left, so that no partial frame is uploaded.
  payload.clear();
}

void TelvarRequest::Run() {
  // Counted before the outcome is known, so an attempt with an empty payload counts as well; the
  // store's back-off grows with this number.
  ++report_count;
  auto self = shared_from_this();
  if (payload.empty()) {
    utils::LogRequest("Run_Request: [valid]", *this);
    TransportMgr::Instance().PostFailure(self);
    return;
  }
  utils::LogRequest("Run_Request", *this);
  std::string answer;
  const bool uploaded = uploader->Upload(CollectorHost(), CollectorPort(), payload, answer);
  if (uploaded && CheckResponse(answer)) {
    TransportMgr::Instance().PostSuccess(self);
    return;
  }
  // Logged for transport failures alone; a negative verdict from CheckResponse goes straight to
  // PostFailure.
  if (!uploaded) utils::LogRequest("DoRequest_Failed", *this);
  TransportMgr::Instance().PostFailure(self);
}

// Delivered unless the body is oversized or the parsed result is -1; any other result value counts
// as success.
bool TelvarRequest::CheckResponse(const std::string& answer) const {
  // The collection service relies on an empty or unreadable answer counting as delivered.
  if (answer.empty()) {
    utils::LogRequest("Reponse_Empty_As_Success", *this);
    return true;
  }
  const auto socket_response = RequestCodec::ParseSocketResponse(answer.data(), answer.size());
  std::optional<ResponsePackage> response;
  bool oversized = false;
  if (socket_response) response = RequestCodec::ParseResponseBody(socket_response->body.view(), &oversized);
  // Must come before the test for a missing response: an oversized body could otherwise be taken
  // for an unreadable one and the event dropped as delivered.
  if (oversized) {
    // No answer of the collection service is that large: the upload failed, and is retried.
    utils::LogRequest("Reponse_Too_Large_As_Failure", *this);
    return false;
  }
  if (!response) {
    utils::LogRequest("Reponse_Parse_Failed_As_Success", *this);
    return true;
  }
  return response->result != -1;
}

namespace utils {

void LogRequest(const char* tag, const TelvarRequest& request) {
  // Leaves early so that no text is built or parameters looked up while logging is off.
  if (!Telvar::LogActive()) return;
  TELVAR_LOG(1) << tag << ", event_code=" << request.event_code << ", log_id=" << ParamOrEmpty(request.params, "log_id")
                << ", event_time=" << ParamOrEmpty(request.params, "event_time")
                << ", report_count=" << std::to_string(request.report_count);
}

}  // namespace utils
