// collector: the test analytics collector as a program.
//   collector --private-key FILE [--port N] [--answers A,B,...]
// Listens on 127.0.0.1:N (0 = chosen by the system), prints "listening 127.0.0.1:<port>", then one
// JSON line per received frame ({"event": ...} or {"error": ...}), each once its frame has been
// answered, so a reader that falls behind delays no answer. Answers are "result:N", "empty",
// "garbage", "close", "silence", "slow:MS", "drip", "flood:BYTES" or "bomb:BYTES" (answer.h), one
// per connection in order, then "result:0". Runs until its standard input closes. A wrong
// argument: the usage and exit code 2; a key it cannot read or a port it cannot take: exit code 1.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "collector/collector.h"

namespace {

int Usage() {
  std::cerr << "usage: collector --private-key FILE [--port N] [--answers A,B,...]   (N from 0 to 65535, 0: any free port)\n";
  return 2;
}

std::optional<std::uint16_t> ParsePort(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  std::string key_file;
  std::uint16_t port = 0;
  std::vector<collector::Answer> script;
  if (argc % 2 == 0) return Usage();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--private-key") {
      key_file = value;
    } else if (option == "--port") {
      const auto parsed = ParsePort(value);
      if (!parsed) return Usage();
      port = *parsed;
    } else if (option == "--answers") {
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');) {
        const auto answer = collector::ParseAnswer(item);
        if (!answer) return Usage();
        script.push_back(*answer);
      }
    } else {
      return Usage();
    }
  }
  if (key_file.empty()) return Usage();
  std::ifstream key_stream(key_file);
  std::string private_key;
  std::error_code error;
  if (std::filesystem::is_regular_file(key_file, error) && key_stream) {
    private_key.assign(std::istreambuf_iterator<char>(key_stream), std::istreambuf_iterator<char>());
  }
  if (private_key.empty()) {
    std::cerr << "collector: cannot read " << key_file << "\n";
    return 1;
  }

  std::mutex output;
  const auto print = [&output](const collector::Received& received) {
    nlohmann::json line;
    if (received.event) {
      line["event"] = collector::ToJson(*received.event);
    } else {
      line["error"] = received.error;
    }
    std::lock_guard lock(output);
    std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  };
  std::optional<collector::Collector> server;
  try {
    server.emplace(private_key, script, port, print);
  } catch (const std::runtime_error& failure) {
    std::cerr << "collector: " << failure.what() << "\n";
    return 1;
  }
  {
    std::lock_guard lock(output);
    std::cout << "listening 127.0.0.1:" << server->Port() << std::endl;
  }
  for (std::string ignored; std::getline(std::cin, ignored);) {
  }
  server->Stop();
  return 0;
}
