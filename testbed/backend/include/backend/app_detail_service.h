// AppDetailService: the back end's app-detail service (POST Scenario::kAppDetailPath). The
// request is {"pkg_name", "env_info"} with the business id "pc_kio"; anything else gets 400.
// The answer is {"data":{"apps":{...}}} holding the detail of the package asked for when the
// service knows it, else an empty "apps". A test may script the next answers instead.
// Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "backend/post_service.h"

namespace backend {

class TestBackend;

class AppDetailService final {
 public:
  // Serves the app-detail path of `server` from now on; the service must outlive the server's use.
  explicit AppDetailService(TestBackend& server);
  AppDetailService(const AppDetailService&) = delete;
  AppDetailService& operator=(const AppDetailService&) = delete;

  // The detail object the service answers for the package (any JSON, for odd answers).
  void SetApp(const std::string& pkg_name, nlohmann::json detail);
  // The next request gets this reply instead (each scripted reply is used once, in order).
  void Script(PostReply reply);

  PostReply Answer(const PostRequest& request);

 private:
  std::mutex mutex_;
  std::map<std::string, nlohmann::json> apps_;
  ScriptedReplies scripted_;
};

}  // namespace backend
