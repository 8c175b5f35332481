// nurel.dll: a stand-in for the maker's identifier library, for the tests. It exports "a1"
// (initialise) and "b" (fill the 70-byte record with the identifier), and behaves as the file
// "peers/nurel.json" in the current system root says, read at every call:
//   {"a1": {"result": 0, "result_with_params": 6, "hang": false},
//    "b":  {"result": 0, "id": "...", "empty_calls": 1, "hang": false}}
// "result_with_params" is a1's answer when it is given a parameters text (default "result");
// "empty_calls" answers that many first calls of b with 0 and an empty record; "hang" blocks the
// call until the file "peers/nurel.release" exists (at most 60 s). Every call is appended as one
// JSON line to "peers/nurel_calls.jsonl". Without a script every call succeeds with a fixed id.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kDefaultId = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";

std::mutex g_mutex;
int g_b_calls = 0;

fs::path PeersDir() {
  const char* root = std::getenv("PLATFORM_ROOT");
  return fs::path(root && *root ? root : ".") / "peers";
}

json Script(const char* export_name) {
  std::ifstream in(PeersDir() / "nurel.json");
  const json script = json::parse(in, nullptr, false);
  if (script.is_discarded() || !script.is_object() || !script.contains(export_name)) return json::object();
  return script[export_name];
}

void Journal(const json& line) {
  std::lock_guard lock(g_mutex);
  std::ofstream(PeersDir() / "nurel_calls.jsonl", std::ios::app) << line.dump() << "\n";
}

void HangIfAsked(const json& script) {
  if (!script.value("hang", false)) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(PeersDir() / "nurel.release") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int a1(const char* app_key, int zero, const char* unused_1,
                                                           const char* params, const char* unused_2, bool flag) {
  Journal({{"export", "a1"}, {"app_key", app_key}, {"zero", zero}, {"unused_1", unused_1},
           {"params", params}, {"unused_2", unused_2}, {"flag", flag}});
  const json script = Script("a1");
  HangIfAsked(script);
  const int result = script.value("result", 0);
  return *params ? script.value("result_with_params", result) : result;
}

extern "C" __attribute__((visibility("default"))) int b(const char* app_key, char* record, int size) {
  Journal({{"export", "b"}, {"app_key", app_key}, {"size", size}});
  const json script = Script("b");
  HangIfAsked(script);
  int call = 0;
  {
    std::lock_guard lock(g_mutex);
    call = ++g_b_calls;
  }
  const int result = script.value("result", 0);
  if (result != 0 || call <= script.value("empty_calls", 0)) return result;
  const std::string id = script.value("id", std::string(kDefaultId));
  // Bytes behind the identifier are not part of it; an identifier of 70 bytes or more has no end.
  const auto capacity = static_cast<std::size_t>(size);
  std::memset(record, 'Z', capacity);
  const std::size_t length = std::min(id.size(), capacity);
  std::memcpy(record, id.data(), length);
  if (length < capacity) record[length] = '\0';
  return 0;
}
