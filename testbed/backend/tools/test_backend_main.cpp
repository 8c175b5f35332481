// test_backend --scenario FILE [--port-file FILE] [--request-log FILE]: runs the HTTPS test back
// end for people, the demo and benchmarks. Its CA goes into the system root named by
// PLATFORM_ROOT; it prints "port N" on standard output and serves until SIGINT or SIGTERM, then
// writes every request it saw (headers and body) to the request log, one JSON line each.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "backend/test_backend.h"

int main(int argc, char** argv) {
  std::string scenario_path;
  std::string port_file;
  std::string request_log;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--scenario") scenario_path = argv[i + 1];
    else if (option == "--port-file") port_file = argv[i + 1];
    else if (option == "--request-log") request_log = argv[i + 1];
  }
  if (scenario_path.empty()) {
    std::cerr << "usage: test_backend --scenario FILE [--port-file FILE] [--request-log FILE]\n";
    return 2;
  }
  try {
    std::ifstream in(scenario_path);
    const auto scenario = backend::Scenario::FromJson(nlohmann::json::parse(in));
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask

    backend::TestBackend server(scenario);
    if (!port_file.empty()) std::ofstream(port_file + ".tmp") << server.Port() << "\n";
    if (!port_file.empty()) std::rename((port_file + ".tmp").c_str(), port_file.c_str());
    std::cout << "port " << server.Port() << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    if (!request_log.empty()) {
      std::ofstream log(request_log);
      for (const auto& request : server.Requests()) log << request.ToJson().dump() << "\n";
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "test_backend: " << error.what() << "\n";
    return 1;
  }
}
