// The environment-check watch: after an install that asks the store client to check the
// machine, it waits for the store client's web view to load, then asks the store client every
// 2 s whether its check is still running (its answer's state and the last heartbeat of message
// 50005), and after 16 failed checks in a row tells the front end state 11 (timed out).
//
// The watch runs on a std::jthread that its owner (the install window) keeps: destroying or
// replacing that handle requests the stop and joins the thread, which sees the request at its
// next check (at most one sleep and one query later). The target is not owned: the owner
// outlives the thread.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stop_token>
#include <thread>

#include "impl/install_interface.h"

// Whether the store client runs and says its web view has loaded.
bool IsWebviewReady();
// Whether the store client runs, answers with state true and reported its check as running in
// the last 3 s.
bool IsEnvironmentCheckWorking();

class EnvironmentCheckWatcher final {
 public:
  struct WebviewState {
    bool state = false;
    std::optional<bool> webview_loaded;
  };

  EnvironmentCheckWatcher(bool store_running_at_start, IInstallNotify& target)
      : store_running_at_start_(store_running_at_start), target_(target) {}

  // Starts the watch for `target`, noting whether the store client runs now.
  static std::jthread Start(IInstallNotify& target);

  // The thread body.
  void Run(std::stop_token stop);

  // The store-state answer: "state" a boolean, "webview_loaded" a boolean when present; throws
  // the JSON library's error otherwise.
  static WebviewState ReadWebviewState(const nlohmann::json& answer);

 private:
  bool store_running_at_start_;
  IInstallNotify& target_;
};
