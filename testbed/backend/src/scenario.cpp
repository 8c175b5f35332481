/*
 * Turns scenario JSON into the structs the back end serves from. Scenario::FromJson walks the
 * top-level lists and passes nested objects to the FromJson of the matching type, so one call
 * builds the whole tree. Absent optional keys get defaults; a missing required key or a value that
 * cannot be converted throws an nlohmann::json exception, which is left to the caller.
 */
#include "backend/scenario.h"

namespace backend {
namespace {

std::optional<Fault> OptionalFault(const nlohmann::json& json, const char* key) {
  if (!json.contains(key)) return std::nullopt;
  return Fault::FromJson(json.at(key));
}

}  // namespace

Fault Fault::FromJson(const nlohmann::json& json) {
  Fault fault;
  // -1 means no limit: TakeFault counts down positive values only and treats 0 as used up.
  fault.times = json.value("times", -1);
  fault.status = json.value("status", 0);
  fault.redirect = json.value("redirect", "");
  fault.rate_limit = json.value("rate_limit", std::uint64_t{0});
  fault.stall_ms = json.value("stall_ms", 0);
  fault.stall_after = json.value("stall_after", std::uint64_t{0});
  // Optional rather than defaulted, because 0 is a real setting: drop_after 0 sends no body byte,
  // corrupt_at 0 flips the first one.
  if (json.contains("drop_after")) fault.drop_after = json.at("drop_after").get<std::uint64_t>();
  if (json.contains("corrupt_at")) fault.corrupt_at = json.at("corrupt_at").get<std::uint64_t>();
  fault.no_range = json.value("no_range", false);
  fault.no_length = json.value("no_length", false);
  return fault;
}

ClientUpdateReply ClientUpdateReply::FromJson(const nlohmann::json& json) {
  ClientUpdateReply reply;
  reply.status = json.value("status", 200);
  reply.body = json.value("body", nlohmann::json::object());
  reply.delay_ms = json.value("delay_ms", 0);
  return reply;
}

ClientUpdateScript ClientUpdateScript::FromJson(const nlohmann::json& json) {
  ClientUpdateScript script;
  if (json.contains("channel")) script.channel = json.at("channel").get<std::uint64_t>();
  if (json.contains("guid")) script.guid = json.at("guid").get<std::string>();
  // at() makes "replies" mandatory. An empty list is accepted, but AnswerClientUpdate then gives
  // no scripted answer.
  for (const auto& reply : json.at("replies")) script.replies.push_back(ClientUpdateReply::FromJson(reply));
  return script;
}

Scenario Scenario::FromJson(const nlohmann::json& json) {
  Scenario scenario;
  for (const auto& item : json.value("files", nlohmann::json::array())) {
    // The values are positional, so they must follow the member order of the route struct.
    scenario.files.push_back({item.at("path").get<std::string>(), item.at("size").get<std::uint64_t>(),
                              item.value("seed", std::uint32_t{1}), OptionalFault(item, "fault")});
  }
  for (const auto& item : json.value("disk_files", nlohmann::json::array())) {
    scenario.disk_files.push_back(
        {item.at("path").get<std::string>(), item.at("file").get<std::string>(), OptionalFault(item, "fault")});
  }
  for (const auto& item : json.value("client_updates", nlohmann::json::array()))
    scenario.client_updates.push_back(ClientUpdateScript::FromJson(item));
  for (const auto& item : json.value("posts", nlohmann::json::array())) {
    scenario.posts.push_back({item.at("path").get<std::string>(), item.value("body", nlohmann::json::object()),
                              item.value("status", 200), OptionalFault(item, "fault")});
  }
  if (json.contains("upload_reply")) scenario.upload_reply = json.at("upload_reply");
  scenario.upload_fault = OptionalFault(json, "upload_fault");
  return scenario;
}

}  // namespace backend
