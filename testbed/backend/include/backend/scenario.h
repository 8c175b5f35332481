// What the test back end serves: generated files (GET, with Range) and JSON answers (POST), each
// with an optional fault, fixed pages (GET, with a chosen Content-Type), plus the reply of the
// upload endpoint. Built in C++ by a test or read from a JSON file by the test_backend program.
// Plain values; copy freely.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace backend {

// A misbehaviour of one path. `times` is how many requests it applies to (-1: all of them).
struct Fault {
  int times = -1;
  int status = 0;                          // answer with this status and a short error body
  std::string redirect;                    // answer 302 to this path ("/x") or URL
  std::uint64_t rate_limit = 0;            // bytes per second per response; 0: no limit
  int stall_ms = 0;                        // pause this long once ...
  std::uint64_t stall_after = 0;           // ... after this many body bytes
  std::optional<std::uint64_t> drop_after; // close the connection after this many body bytes
  std::optional<std::uint64_t> corrupt_at; // flip the byte at this file offset
  bool no_range = false;                   // ignore Range, always send the whole file with 200
  bool no_length = false;                  // send the whole file chunked, without Content-Length

  static Fault FromJson(const nlohmann::json& json);
};

struct FileRoute {
  std::string path;
  std::uint64_t size = 0;
  std::uint32_t seed = 1;  // content: FillGeneratedContent(seed, ...)
  std::optional<Fault> fault;
  // The validators sent with the file: an ETag made of seed and size, and this Last-Modified
  // (none when empty).
  bool send_etag = true;
  std::string last_modified = "Wed, 01 Jan 2025 00:00:00 GMT";
};

// A file on disk served like a generated file (its size read when served).
struct DiskFileRoute {
  std::string path;
  std::filesystem::path file;
  std::optional<Fault> fault;
};

struct JsonRoute {
  std::string path;
  nlohmann::json body = nlohmann::json::object();
  int status = 200;
  std::optional<Fault> fault;
};

// A fixed body with its Content-Type (a charset to decode by, a page cut short).
struct PageRoute {
  std::string path;
  std::string content_type;
  std::string body;
};

// One answer of the client-update service. A string body is sent as it stands (malformed
// replies); anything else as its JSON text. "{backend}" in it becomes the back end's own address
// (https://127.0.0.1:PORT), for scenarios written before the port is known.
struct ClientUpdateReply {
  int status = 200;
  nlohmann::json body = nlohmann::json::object();
  int delay_ms = 0;

  static ClientUpdateReply FromJson(const nlohmann::json& json);
};

// The client-update service's answers for one channel ("supply_channel") and machine ("guid")
// of the request; an absent field matches any request. Replies are given in turn and the last
// one stays. The most specific script that matches answers (channel and machine, channel,
// machine, any).
struct ClientUpdateScript {
  std::optional<std::uint64_t> channel;
  std::optional<std::string> guid;
  std::vector<ClientUpdateReply> replies;

  static ClientUpdateScript FromJson(const nlohmann::json& json);
};

struct Scenario {
  // The back end's own paths, as the installer calls them.
  static constexpr const char* kClientUpdatePath = "/v3/pckio_client_update";
  static constexpr const char* kDownloaderPolicyPath = "/pc_kio/pckio_get_downloader_policy";
  static constexpr const char* kRecallPath = "/pckioopen/pckio_recall";
  static constexpr const char* kAppDetailPath = "/pc_kio_client/pckio_get_app_detail";
  static constexpr const char* kUploadPath = "/upload/callback_log";

  std::vector<FileRoute> files;
  std::vector<DiskFileRoute> disk_files;
  std::vector<JsonRoute> posts;
  std::vector<PageRoute> pages;
  std::vector<ClientUpdateScript> client_updates;
  nlohmann::json upload_reply = {{"code", 0}};
  std::optional<Fault> upload_fault;

  // {"files": [{"path", "size", "seed", "fault"}], "disk_files": [{"path", "file", "fault"}],
  //  "posts": [{"path", "status", "body", "fault"}],
  //  "client_updates": [{"channel", "guid", "replies": [{"status", "body", "delay_ms"}]}],
  //  "upload_reply": {...}, "upload_fault": {...}}; faults use the member names of `Fault`.
  //  Pages are for tests that build their scenario in C++.
  static Scenario FromJson(const nlohmann::json& json);
};

}  // namespace backend
