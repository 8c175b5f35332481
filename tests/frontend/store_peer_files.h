// What the store peer (CorvaneStore.exe) is told and what it records, in the current system
// root: its script, the lines each of its processes recorded, and its stop file. Test thread.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace store_peer {

std::filesystem::path Folder();
void WriteScript(const nlohmann::json& script);
// Tells every running peer of this root to end.
void StopAll();
// Makes the file `name` that a script's "on_file" waits for.
void Signal(const std::string& name);

// The recorded lines of each peer process that ran (one entry per process, first line its
// command line).
std::vector<std::vector<nlohmann::json>> Records();
// Polls the records until a line satisfies `match`; that line, or nothing after `limit`.
std::optional<nlohmann::json> WaitForLine(const std::function<bool(const nlohmann::json&)>& match,
                                          std::chrono::milliseconds limit = std::chrono::seconds(20));
// The packets the peers received with message id `msg_id`.
std::vector<nlohmann::json> Received(int msg_id);
// The command lines the peers were started with.
std::vector<std::string> CommandLines();

// Copies the peer program to `folder` (a host folder) as CorvaneStore.exe.
std::filesystem::path Install(const std::filesystem::path& folder);

}  // namespace store_peer
