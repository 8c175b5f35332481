/*
 * Starts from the built-in support group and overlays what the recall service answers. The
 * "content" member of that answer is a string that itself holds JSON text, so it is parsed a
 * second time, and the first element of the resulting array supplies the number and the link.
 */
#include "common/data/feedback_config_fetcher.h"

#include <nlohmann/json.hpp>

#include "common/data/kio_recall_fetcher.h"
#include "common/data/lenient_json.h"
#include "common/logger.h"
#include "common/strict_json.h"
#include "common/web_url.h"

namespace {

using nlohmann::json;

constexpr char kCommand[] = "RecallBbsFeedbackCfg";
constexpr char kBusinessId[] = "kiopcclient";

}  // namespace

FeedbackGroupInfo FetchZimoGroupCfg(const std::string& scene, std::stop_token stop) {
  FeedbackGroupInfo result = FeedbackGroupInfo::BuiltIn();
  const json list_s = {{"scene", {{"repStr", json::array({scene.empty() ? std::string("unkown") : scene})}}},
                       {"error_code", {{"repStr", json::array({std::to_string(0)})}}}};
  const auto answer = FetchKioRecall(kCommand, kBusinessId, list_s, std::move(stop));
  if (!answer) return result;
  try {
    const json content = strict_json::Parse(strict_json::ReadString(lenient_json::Member(*answer, "content")));
    const json& group = lenient_json::Element(content, 0);
    const auto number = strict_json::ReadUint64(lenient_json::Member(group, "zimo_number"), strict_json::Bool::kRejected);
    // The number is stored before the link is read. A group with "zimo_number" 123 and no link
    // therefore yields "123" together with the built-in link.
    result.group_number = std::to_string(number);
    std::string link = strict_json::ReadString(lenient_json::Member(group, "zimo_group_link"));
    if (IsWebUrl(link)) {
      result.group_link = std::move(link);
    } else {
      LOG("FetchZimoGroupCfg link refused, not an http(s) address");
    }
  } catch (const json::exception& e) {
    LOG("FetchZimoGroupCfg json parse error, {}", e.what());
  }
  return result;
}
