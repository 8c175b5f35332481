/*
 * Answers app-detail requests from a map of packages that tests fill in. The constructor hooks
 * Answer into the server, which calls it on its own threads while a test may be calling SetApp or
 * Script, so all three take the same mutex.
 */
#include "backend/app_detail_service.h"

#include "backend/scenario.h"
#include "backend/test_backend.h"

namespace backend {

using nlohmann::json;

AppDetailService::AppDetailService(TestBackend& server) {
  server.SetPostService(Scenario::kAppDetailPath, [this](const PostRequest& request) { return Answer(request); });
}

void AppDetailService::SetApp(const std::string& pkg_name, json detail) {
  std::lock_guard lock(mutex_);
  apps_[pkg_name] = std::move(detail);
}

void AppDetailService::Script(PostReply reply) {
  std::lock_guard lock(mutex_);
  scripted_.Push(std::move(reply));
}

PostReply AppDetailService::Answer(const PostRequest& request) {
  std::lock_guard lock(mutex_);
  // Scripted replies go out before the request is checked, so a malformed request uses one up too.
  if (auto scripted = scripted_.Take()) return std::move(*scripted);
  // With exceptions off, bad JSON gives a discarded value, which fails is_object() below.
  const json parsed = json::parse(request.body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("pkg_name") || !parsed["pkg_name"].is_string() ||
      !parsed.contains("env_info") || !parsed["env_info"].is_object() ||
      request.Header("Duv-Access-Businessid") != "pc_kio") {
    return hostile::Status(400);
  }
  json apps = json::object();
  const std::string pkg_name = parsed["pkg_name"];
  if (const auto it = apps_.find(pkg_name); it != apps_.end()) apps[pkg_name] = it->second;
  return PostReply{200, json{{"code", 0}, {"data", {{"apps", apps}}}}.dump(), 0};
}

}  // namespace backend
