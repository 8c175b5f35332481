// The HTTPS test back end on 127.0.0.1: serves a `Scenario` (generated files and files on disk with
// Range, JSON answers, the client-update service per channel and machine, fixed pages, the
// diagnosis upload), injects its faults, and records every request (headers and body) for tests
// to check. Its test CA is added to the system root's CA bundle at start, so clients verify it.
// A request that no route of the scenario matches is unexpected: unless the test took it with
// TakeUnexpected, the destructor fails the running test, naming each one.
//
// Owns the server and its listening thread; the constructor returns once the port is bound, the
// destructor stops and joins. All members are safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/post_service.h"
#include "backend/scenario.h"
#include "backend/test_ca.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace backend {

struct UploadPart {
  std::string name;
  std::string filename;
  std::uint64_t size = 0;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string target;  // the path with its query, as sent
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;                                 // POST bodies (the upload's parts are below)
  std::vector<UploadPart> parts;
  std::string range;               // the Range header, if any
  int status = 0;
  std::uint64_t bytes_sent = 0;    // body bytes handed to the connection
  bool expected = true;            // false: no route of the scenario matched
  bool taken = false;              // an unexpected request handed to the test by TakeUnexpected

  // {"method", "path", "headers": {name: [values]}, "body", "parts", "range", "status",
  //  "bytes_sent", "expected"}; a body that is not UTF-8 is written with replacements.
  nlohmann::json ToJson() const;
};

class TestBackend final {
 public:
  // Plain HTTP only for tests of what a client does with a server outside TLS.
  enum class Transport { kHttps, kPlainHttp };

  explicit TestBackend(Scenario scenario, Transport transport = Transport::kHttps);
  ~TestBackend();
  TestBackend(const TestBackend&) = delete;
  TestBackend& operator=(const TestBackend&) = delete;

  int Port() const { return port_; }
  // "https://127.0.0.1:<port><path>" ("http://" for plain HTTP).
  std::string Url(std::string_view path) const;
  const TestCa& Ca() const { return ca_; }

  // Adds or replaces a route, or a route's fault, while running.
  void SetFile(FileRoute route);
  void SetDiskFile(DiskFileRoute route);
  void SetPost(JsonRoute route);
  void SetPage(PageRoute route);
  // Adds or replaces the client-update script of the same channel and machine.
  void SetClientUpdate(ClientUpdateScript script);
  void SetFault(std::string_view path, std::optional<Fault> fault);
  // Answers POSTs to `path` with `service` from now on (before any JSON route of that path).
  void SetPostService(std::string path, PostService service);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(std::string_view path) const;
  // The unexpected requests so far, which the caller now answers for: the destructor no longer
  // fails the test for them.
  std::vector<RecordedRequest> TakeUnexpected();
  std::uint64_t BytesSent(std::string_view path) const;
  void ClearRequests();

 private:
  void HandleGet(const httplib::Request& request, httplib::Response& response);
  void HandlePost(const httplib::Request& request, httplib::Response& response);
  // Answers from the client-update scripts; false when none matches the request.
  bool AnswerClientUpdate(const httplib::Request& request, httplib::Response& response);
  void ServeFile(const httplib::Request& request, httplib::Response& response, const FileRoute& route,
                 const std::filesystem::path* disk_file, const Fault& fault, std::size_t record);
  std::size_t Record(const httplib::Request& request, bool expected);
  void SetStatus(std::size_t record, int status);
  void AddBytes(std::size_t record, std::uint64_t bytes);
  // The route for `path` with the fault it applies to this request (caller holds the lock).
  template <class Route>
  std::optional<Route> TakeRoute(std::vector<Route>& routes, const std::string& path, Fault& fault);
  // Adds `route` to `routes`, or replaces the one with its path (caller holds the lock).
  template <class Route>
  static void Upsert(std::vector<Route>& routes, Route route);
  void NotFound(std::size_t record, httplib::Response& response);
  void ServeReply(const PostReply& reply, httplib::Response& response, std::size_t record);
  // Takes the path's fault for this request (counting down `times`); none when spent.
  std::optional<Fault> TakeFault(std::optional<Fault>& fault);
  // Answers with the fault's status or redirect; false when the request goes on normally.
  bool AnswerWithFault(const Fault& fault, httplib::Response& response);
  // Sleeps up to `ms`, returning early when the server stops; false when stopping.
  bool SleepFor(std::int64_t ms) const;

  TestCa ca_;
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  Scenario scenario_;
  std::map<std::string, PostService, std::less<>> services_;
  std::vector<RecordedRequest> records_;
};

}  // namespace backend
