/*
 * Passes data to and from separately running peer processes through plain files in one folder
 * under the current system root. The test side writes a script and named marker files there; the
 * peers leave one .jsonl file each, and the readers parse these afresh on every call. Nothing is
 * cached, so WaitForLine, Received and CommandLines see whatever has been written by the time they
 * run.
 */
#include "store_peer_files.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "win32/system_root.h"

namespace store_peer {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path Folder() { return platform::SystemRoot::Get().Path() / "store-peer"; }

void WriteScript(const json& script) {
  fs::create_directories(Folder());
  std::ofstream(Folder() / "script.json", std::ios::trunc) << script.dump();
}

void StopAll() { Signal("stop"); }

void Signal(const std::string& name) {
  fs::create_directories(Folder());
  std::ofstream(Folder() / name) << name;
}

std::vector<std::vector<json>> Records() {
  std::vector<std::vector<json>> records;
  if (!fs::exists(Folder())) return records;
  for (const auto& entry : fs::directory_iterator(Folder())) {
    if (entry.path().extension() != ".jsonl") continue;
    std::ifstream in(entry.path());
    std::vector<json> lines;
    for (std::string line; std::getline(in, line);) {
      // With exceptions turned off, a line that a peer is still writing gives a discarded value
      // and is skipped; a later call finds it once it is complete.
      const json parsed = json::parse(line, nullptr, false);
      if (!parsed.is_discarded()) lines.push_back(parsed);
    }
    records.push_back(std::move(lines));
  }
  return records;
}

std::optional<json> WaitForLine(const std::function<bool(const json&)>& match, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The records are searched before the deadline is checked, so even a limit of zero gives one
  // full look.
  do {
    for (const auto& lines : Records()) {
      for (const json& line : lines) {
        if (match(line)) return line;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

std::vector<json> Received(int msg_id) {
  std::vector<json> packets;
  for (const auto& lines : Records()) {
    for (const json& line : lines) {
      if (line.contains("received") && line["received"].value("msg_id", 0) == msg_id) packets.push_back(line["received"]);
    }
  }
  return packets;
}

std::vector<std::string> CommandLines() {
  std::vector<std::string> lines;
  for (const auto& record : Records()) {
    // A peer whose file has no parsed line yet is left out, so this list can be shorter than
    // Records().
    if (!record.empty() && record.front().contains("command_line")) lines.push_back(record.front()["command_line"]);
  }
  return lines;
}

fs::path Install(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path target = folder / "CorvaneStore.exe";
  fs::copy_file(STORE_PEER, target, fs::copy_options::overwrite_existing);
  return target;
}

}  // namespace store_peer
