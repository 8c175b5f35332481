// test_backend --scenario FILE [--port-file FILE] [--request-log FILE]: runs the HTTPS test back
// end for people, the demo and benchmarks. Its CA goes into the system root named by
// PLATFORM_ROOT; it prints "port N" on standard output (and writes N to the port file) and serves
// until SIGINT or SIGTERM, then writes every request it saw (headers and body) to the request
// log, one JSON line each. A wrong argument: the usage and exit code 2; a scenario it cannot read
// or a port file it cannot write: exit code 1.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "backend/test_backend.h"

namespace {

int Usage() {
  std::cerr << "usage: test_backend --scenario FILE [--port-file FILE] [--request-log FILE]\n";
  return 2;
}

// Written whole or not at all: the demo waits for the file and reads it at once.
bool WritePortFile(const std::string& file, std::uint16_t port) {
  const std::string temp = file + ".tmp";
  std::ofstream out(temp);
  out << port << "\n";
  out.close();
  if (!out || std::rename(temp.c_str(), file.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options = {{"--scenario", ""}, {"--port-file", ""}, {"--request-log", ""}};
  if (argc % 2 == 0) return Usage();
  for (int i = 1; i + 1 < argc; i += 2) {
    const auto option = options.find(argv[i]);
    if (option == options.end() || !*argv[i + 1]) return Usage();
    option->second = argv[i + 1];
  }
  const std::string& scenario_path = options["--scenario"];
  const std::string& port_file = options["--port-file"];
  const std::string& request_log = options["--request-log"];
  if (scenario_path.empty()) return Usage();
  std::error_code error;
  std::ifstream in(scenario_path);
  if (!std::filesystem::is_regular_file(scenario_path, error) || !in) {
    std::cerr << "test_backend: cannot read the scenario " << scenario_path << "\n";
    return 1;
  }
  const nlohmann::json scenario_json = nlohmann::json::parse(in, nullptr, false);
  if (scenario_json.is_discarded()) {
    std::cerr << "test_backend: the scenario " << scenario_path << " is not valid JSON\n";
    return 1;
  }
  try {
    const auto scenario = backend::Scenario::FromJson(scenario_json);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask

    backend::TestBackend server(scenario);
    if (!port_file.empty() && !WritePortFile(port_file, server.Port())) {
      std::cerr << "test_backend: cannot write the port file " << port_file << "\n";
      return 1;
    }
    std::cout << "port " << server.Port() << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    if (!request_log.empty()) {
      std::ofstream log(request_log);
      for (const auto& request : server.Requests()) log << request.ToJson().dump() << "\n";
    }
    // No test runs here: the requests that no route matched are listed instead.
    for (const auto& request : server.TakeUnexpected())
      std::cerr << "test_backend: unexpected request " << request.method << " " << request.path << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "test_backend: " << error.what() << "\n";
    return 1;
  }
}
