#include "backend/test_backend.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "backend/generated_content.h"

namespace backend {
namespace {

// Upper limit of one body write; stopping_ and the faults are checked between writes.
constexpr std::size_t kChunk = 64 * 1024;
// httplib keeps a worker busy for as long as its connection lives, so stalled and slow transfers
// each hold one. With too few workers, further connections would wait in the queue.
constexpr std::size_t kWorkerThreads = 64;

// Byte range [first, last] of a single "bytes=" range; empty when absent or not one range.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// ServeFile answers kNone with the whole file and 200, kValid with 206 and kUnsatisfiable with
// 416.
enum class RangeKind { kNone, kValid, kUnsatisfiable };

// For a size of 100, "bytes=90-500" gives 90 to 99, "bytes=-30" gives 70 to 99 and "bytes=100-" is
// unsatisfiable. `range` is meaningful only when the result is kValid.
RangeKind ParseRange(const std::string& header, std::uint64_t size, ByteRange& range) {
  if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos) return RangeKind::kNone;
  const std::string spec = header.substr(6);
  const auto dash = spec.find('-');
  if (dash == std::string::npos) return RangeKind::kNone;
  const std::string first = spec.substr(0, dash);
  const std::string last = spec.substr(dash + 1);
  try {
    if (first.empty()) {  // suffix: the last N bytes
      const std::uint64_t count = std::stoull(last);
      if (count == 0 || size == 0) return RangeKind::kUnsatisfiable;
      range = {size - std::min<std::uint64_t>(count, size), size - 1};
      return RangeKind::kValid;
    }
    range.first = std::stoull(first);
    // For an empty file size - 1 wraps to the largest value, but the next line still rejects the
    // range, since any first is >= 0.
    range.last = last.empty() ? size - 1 : std::min<std::uint64_t>(std::stoull(last), size - 1);
    if (range.first >= size || range.last < range.first) return RangeKind::kUnsatisfiable;
    return RangeKind::kValid;
  } catch (const std::exception&) {
    // stoull throws on missing digits and on overflow; such a header is ignored and the whole file
    // is served.
    return RangeKind::kNone;
  }
}

// Seed 7 and size 1000 give "7-1000", quotes included. A file on disk has its name in place of the
// seed.
std::string ETagOf(const FileRoute& route, const std::filesystem::path* disk_file) {
  const std::string origin = disk_file ? disk_file->filename().string() : std::to_string(route.seed);
  return "\"" + origin + "-" + std::to_string(route.size) + "\"";
}

// Reads bytes of a file on disk for one response; a short read leaves zeros (the client's MD5
// check then tells).
class DiskContent final {
 public:
  explicit DiskContent(const std::filesystem::path& path) : in_(path, std::ios::binary) {}
  void Fill(std::uint64_t offset, char* out, std::size_t size) {
    // The caller reuses its buffer, so without this a short read would leave bytes of the previous
    // chunk behind.
    std::fill(out, out + size, '\0');
    // A read that hit the end of the file leaves the stream failed, and seekg would then do
    // nothing.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(out, static_cast<std::streamsize>(size));
  }

 private:
  std::ifstream in_;
};

// The most specific script for the request's channel and machine.
ClientUpdateScript* MatchScript(std::vector<ClientUpdateScript>& scripts, const std::string& body) {
  std::optional<std::uint64_t> channel;
  std::optional<std::string> guid;
  // A body that does not parse is no error: scripts without conditions can still match. Values
  // read before the exception stay set, so a good channel counts even if the guid has the wrong
  // type.
  try {
    const auto request = nlohmann::json::parse(body);
    if (request.contains("supply_channel")) channel = request.at("supply_channel").get<std::uint64_t>();
    if (request.contains("guid")) guid = request.at("guid").get<std::string>();
  } catch (const std::exception&) {
  }
  ClientUpdateScript* best = nullptr;
  int best_rank = -1;
  for (auto& script : scripts) {
    // An unset optional never equals a set one, so a script that names a channel is passed over
    // when the request has none.
    if (script.channel && script.channel != channel) continue;
    if (script.guid && script.guid != guid) continue;
    // Both conditions rank 3, channel alone 2, guid alone 1 and none 0. The strict comparison
    // below lets the earlier script win a tie.
    const int rank = (script.channel ? 2 : 0) + (script.guid ? 1 : 0);
    if (rank > best_rank) {
      best = &script;
      best_rank = rank;
    }
  }
  // Points into `scripts`, so it may be used only while the caller holds mutex_.
  return best;
}

}  // namespace

nlohmann::json RecordedRequest::ToJson() const {
  nlohmann::json header_object = nlohmann::json::object();
  // push_back turns the null made by operator[] into an array, so a header has a list of values
  // even when it was sent once.
  for (const auto& [name, value] : headers) header_object[name].push_back(value);
  nlohmann::json part_list = nlohmann::json::array();
  for (const auto& part : parts) part_list.push_back({{"name", part.name}, {"filename", part.filename}, {"size", part.size}});
  // Bodies may be any bytes: keep them readable as JSON text.
  const std::string readable_body =
      nlohmann::json(body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Invalid UTF-8 in the body became U+FFFD in the dump above. Parsing that text back gives a
  // string that a later plain dump() accepts without throwing.
  return {{"method", method},          {"path", path},   {"headers", header_object},
          {"body", nlohmann::json::parse(readable_body)}, {"parts", part_list}, {"range", range},
          {"status", status},          {"bytes_sent", bytes_sent}, {"expected", expected}};
}

// Returns once the server is listening, so requests can follow at once; throws if TLS or the bind
// fails. The initialiser of server_ reads ca_, so ca_ must be declared before it.
TestBackend::TestBackend(Scenario scenario, Transport transport)
    : server_(transport == Transport::kHttps
                  ? std::make_unique<httplib::SSLServer>(ca_.ServerCertificate(), ca_.ServerKey())
                  : std::make_unique<httplib::Server>()),
      scheme_(transport == Transport::kHttps ? "https" : "http"),
      scenario_(std::move(scenario)) {
  if (!server_->is_valid()) throw std::runtime_error("test back end: TLS set-up failed");
  if (transport == Transport::kHttps) ca_.TrustInSystemRoot();
  // httplib takes ownership of the returned pool.
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server_->set_keep_alive_max_count(1000);
  server_->set_keep_alive_timeout(10);
  // The pattern matches any path, and the lookup is done in the handler. Routes added after the
  // start therefore work without registering them here.
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    HandleGet(request, response);
  });
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    HandlePost(request, response);
  });
  // Recording these as not expected makes the destructor report them, unless TakeUnexpected or
  // ClearRequests removed them before.
  const auto unexpected = [this](const httplib::Request& request, httplib::Response& response) {
    SetStatus(Record(request, false), 405);
    response.status = 405;
  };
  server_->Put(".*", unexpected);
  server_->Delete(".*", unexpected);
  server_->Patch(".*", unexpected);
  // Binding before the thread starts makes the port known here, and the system picks a free one.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test back end: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The library's stop() only reaches a server that is already listening.
  // (listen_after_bind marks it running first thing, and stays until stop.)
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: stopping_ cuts sleeps and write loops short so that the join does not wait
// for a long stall. The requests are examined after the join, when no handler can add another.
TestBackend::~TestBackend() {
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  for (const auto& request : TakeUnexpected())
    ADD_FAILURE() << "test back end: unexpected request " << request.method << " " << request.path;
}

// `path` should start with a slash; an empty one gives the bare origin without a trailing slash.
std::string TestBackend::Url(std::string_view path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Replaces the first route of the same path, including its fault and remaining count, or appends a
// new one. The caller holds mutex_.
template <class Route>
void TestBackend::Upsert(std::vector<Route>& routes, Route route) {
  const auto it = std::find_if(routes.begin(), routes.end(), [&](const Route& r) { return r.path == route.path; });
  if (it == routes.end()) routes.push_back(std::move(route));
  else *it = std::move(route);
}

// Transfers already running keep their copy of the old route; the new one applies from the next
// lookup.
void TestBackend::SetFile(FileRoute route) {
  std::lock_guard lock(mutex_);
  Upsert(scenario_.files, std::move(route));
}

void TestBackend::SetPost(JsonRoute route) {
  std::lock_guard lock(mutex_);
  Upsert(scenario_.posts, std::move(route));
}

void TestBackend::SetDiskFile(DiskFileRoute route) {
  std::lock_guard lock(mutex_);
  Upsert(scenario_.disk_files, std::move(route));
}

// The pair of channel and guid identifies a script, and two unset values count as equal. Replacing
// a script also restarts its list of replies.
void TestBackend::SetClientUpdate(ClientUpdateScript script) {
  std::lock_guard lock(mutex_);
  auto& scripts = scenario_.client_updates;
  const auto it = std::find_if(scripts.begin(), scripts.end(), [&](const ClientUpdateScript& s) {
    return s.channel == script.channel && s.guid == script.guid;
  });
  if (it == scripts.end()) scripts.push_back(std::move(script));
  else *it = std::move(script);
}

void TestBackend::SetPage(PageRoute route) {
  std::lock_guard lock(mutex_);
  Upsert(scenario_.pages, std::move(route));
}

// In HandlePost a service goes before a JSON route of the same path, but after a matching client
// update script.
void TestBackend::SetPostService(std::string path, PostService service) {
  std::lock_guard lock(mutex_);
  services_[std::move(path)] = std::move(service);
}

// nullopt removes the fault, and an unknown path changes nothing. If a path occurs in several
// lists, each entry gets its own copy and so its own countdown.
void TestBackend::SetFault(std::string_view path, std::optional<Fault> fault) {
  std::lock_guard lock(mutex_);
  for (auto& file : scenario_.files)
    if (file.path == path) file.fault = fault;
  for (auto& file : scenario_.disk_files)
    if (file.path == path) file.fault = fault;
  for (auto& post : scenario_.posts)
    if (post.path == path) post.fault = fault;
  if (path == Scenario::kUploadPath) scenario_.upload_fault = fault;
}

// Returns a copy, because pool threads go on changing records_ after the lock is released.
std::vector<RecordedRequest> TestBackend::Requests() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<RecordedRequest> TestBackend::Requests(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& record : records_)
    if (record.path == path) matching.push_back(record);
  return matching;
}

// Hands out each unexpected request once. A test that takes them here keeps the destructor from
// failing it, while the records themselves stay visible to Requests().
std::vector<RecordedRequest> TestBackend::TakeUnexpected() {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> unexpected;
  for (auto& record : records_) {
    if (record.expected || record.taken) continue;
    record.taken = true;
    unexpected.push_back(record);
  }
  return unexpected;
}

// Counts body bytes over all requests for the path, so a resumed download adds up its parts. The
// bodies of injected errors are not counted.
std::uint64_t TestBackend::BytesSent(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::uint64_t sum = 0;
  for (const auto& record : records_)
    if (record.path == path) sum += record.bytes_sent;
  return sum;
}

void TestBackend::ClearRequests() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

// Returns the index under which SetStatus and AddBytes complete the record later. It locks mutex_
// itself, so handlers leave their own locked block first.
std::size_t TestBackend::Record(const httplib::Request& request, bool expected) {
  RecordedRequest record;
  record.method = request.method;
  record.path = request.path;
  record.target = request.target;
  for (const auto& [name, value] : request.headers) record.headers.emplace(name, value);
  // Multipart uploads keep just the name, file name and size of each part, not the content.
  if (request.method == "POST" && request.files.empty()) record.body = request.body;
  for (const auto& [name, file] : request.files) record.parts.push_back({file.name, file.filename, file.content.size()});
  record.range = request.get_header_value("Range");
  record.expected = expected;
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
  return records_.size() - 1;
}

void TestBackend::SetStatus(std::size_t record, int status) {
  std::lock_guard lock(mutex_);
  // ClearRequests can empty the list while a response is still running, so an index may lie past
  // the end.
  if (record < records_.size()) records_[record].status = status;
}

void TestBackend::AddBytes(std::size_t record, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (record < records_.size()) records_[record].bytes_sent += bytes;
}

// Returns a copy of the first route with this path and puts the fault for this one request into
// `fault`; a used-up fault becomes a default one. Without a match `fault` is left as it was. The
// caller holds mutex_, since the countdown changes the stored route.
template <class Route>
std::optional<Route> TestBackend::TakeRoute(std::vector<Route>& routes, const std::string& path, Fault& fault) {
  for (auto& route : routes) {
    if (route.path != path) continue;
    fault = TakeFault(route.fault).value_or(Fault{});
    return route;
  }
  return std::nullopt;
}

void TestBackend::NotFound(std::size_t record, httplib::Response& response) {
  response.status = 404;
  SetStatus(record, 404);
}

// With times 2, two requests get the fault and the third gets none. A negative count is never
// lowered, so that fault stays until it is replaced.
std::optional<Fault> TestBackend::TakeFault(std::optional<Fault>& fault) {
  if (!fault || fault->times == 0) return std::nullopt;
  Fault taken = *fault;
  if (fault->times > 0) --fault->times;
  return taken;
}

// Returns false if the server is stopping. Sleeping in slices of at most 20 ms lets the destructor
// interrupt a long wait, and the fixed deadline keeps the slices from adding up their delays.
bool TestBackend::SleepFor(std::int64_t ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping_) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(20)));
  }
  return false;
}

// Handles the faults that replace the whole answer; status goes before redirect. False means the
// normal answer is due, and the remaining faults are up to the caller.
bool TestBackend::AnswerWithFault(const Fault& fault, httplib::Response& response) {
  if (fault.status != 0) {
    response.status = fault.status;
    response.set_content("{\"error\":\"injected\"}", "application/json");
    return true;
  }
  if (!fault.redirect.empty()) {
    // A target with a leading slash points back to this server; any other is sent as it stands.
    response.set_redirect(fault.redirect.front() == '/' ? Url(fault.redirect) : fault.redirect, 302);
    return true;
  }
  return false;
}

// Looks for a generated file, then a file on disk, then a page. The lock covers the lookup alone,
// so a slow transfer does not hold up other requests.
void TestBackend::HandleGet(const httplib::Request& request, httplib::Response& response) {
  Fault fault;
  std::optional<FileRoute> route;
  std::optional<PageRoute> page;
  std::optional<std::filesystem::path> disk_file;
  bool missing_disk_file = false;  // a listed path whose file is not on disk: 404, as a web server answers
  {
    std::lock_guard lock(mutex_);
    route = TakeRoute(scenario_.files, request.path, fault);
    if (!route) {
      if (const auto disk = TakeRoute(scenario_.disk_files, request.path, fault)) {
        std::error_code error;
        // The size is read for each request, so a file replaced on disk between requests is served
        // with its new length.
        const std::uint64_t size = std::filesystem::file_size(disk->file, error);
        missing_disk_file = static_cast<bool>(error);
        if (!missing_disk_file) {
          // The seed 0 is a filler: with disk_file set, neither the content nor the ETag uses it.
          route = FileRoute{disk->path, size, 0, disk->fault};
          disk_file = disk->file;
        }
      }
    }
    const auto& pages = scenario_.pages;
    const auto it = std::find_if(pages.begin(), pages.end(), [&](const PageRoute& p) { return p.path == request.path; });
    if (!route && !missing_disk_file && it != pages.end()) page = *it;  // a file route of the same path comes first
  }
  // A listed file that is missing on disk counts as expected: the client gets 404, but the test
  // does not fail for it.
  const std::size_t record = Record(request, route || page || missing_disk_file);
  if (page) {
    response.set_content(page->body, page->content_type);
    AddBytes(record, page->body.size());
  } else if (!route) {
    return NotFound(record, response);
  } else if (!AnswerWithFault(fault, response)) {
    ServeFile(request, response, *route, disk_file ? &*disk_file : nullptr, fault, record);
  }
  // This runs before a file body is sent, so a transfer that is dropped later still shows 200 or
  // 206. Its bytes_sent tells how far it got.
  SetStatus(record, response.status);
}

// Sets status and headers and installs a provider that httplib calls after the handler has
// returned. The provider must therefore capture copies, not references to these parameters.
void TestBackend::ServeFile(const httplib::Request& request, httplib::Response& response, const FileRoute& route,
                            const std::filesystem::path* disk_file, const Fault& fault, std::size_t record) {
  // The server library would apply the Range itself; this back end answers ranges on its own
  // terms (and ignores them on request), so its parsed ranges are dropped.
  const_cast<httplib::Request&>(request).ranges.clear();
  std::uint64_t first = 0;
  std::uint64_t count = route.size;
  response.status = 200;
  // no_length switches ranges off as well: a Range header is ignored and the whole file goes out
  // in chunked encoding.
  if (!fault.no_range && !fault.no_length) {
    response.set_header("Accept-Ranges", "bytes");
    ByteRange range;
    switch (ParseRange(request.get_header_value("Range"), route.size, range)) {
      case RangeKind::kUnsatisfiable:
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(route.size));
        return;
      case RangeKind::kValid:
        response.status = 206;
        first = range.first;
        // Both ends are inclusive: 100 to 199 is 100 bytes.
        count = range.last - range.first + 1;
        response.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                 std::to_string(range.last) + "/" + std::to_string(route.size));
        break;
      case RangeKind::kNone:
        break;
    }
  }
  if (route.send_etag) response.set_header("ETag", ETagOf(route, disk_file));
  if (!route.last_modified.empty()) response.set_header("Last-Modified", route.last_modified);
  // Only an empty file gets here, since a valid range holds at least one byte.
  if (count == 0) {
    response.set_content("", "application/octet-stream");
    return;
  }

  // State of one response, shared by all copies of the provider. `sent` counts from the start of
  // this response, not of the file.
  struct Progress {
    std::uint64_t sent = 0;
    bool stalled = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  };
  auto progress = std::make_shared<Progress>();
  const std::uint32_t seed = route.seed;
  // Held by shared_ptr because httplib stores the provider in a std::function, which needs a
  // copyable callable, and a file stream cannot be copied.
  auto disk = disk_file ? std::make_shared<DiskContent>(*disk_file) : nullptr;
  // Writes the body from `offset` (relative to `first`) up to `end`, with the fault's pacing.
  auto write_from = [this, progress, seed, disk, first, count, fault, record](std::size_t offset, httplib::DataSink& sink) {
    // A limited transfer writes about 20 pieces a second: 100000 bytes per second gives pieces of
    // 5000. The lower bound of 1024 makes very slow rates write less often.
    const std::size_t chunk_limit = fault.rate_limit ? std::clamp<std::size_t>(fault.rate_limit / 20, 1024, kChunk) : kChunk;
    std::vector<char> buffer(chunk_limit);
    while (offset < count) {
      if (stopping_) return false;
      if (fault.stall_ms > 0 && !progress->stalled && progress->sent >= fault.stall_after) {
        progress->stalled = true;
        if (!SleepFor(fault.stall_ms)) return false;
        // Moves the start so that the bytes sent so far look exactly on schedule; otherwise the
        // pause would be made up by a burst. With 5000 sent at 10000 per second, start becomes 500
        // ms ago.
        progress->start = std::chrono::steady_clock::now() - std::chrono::milliseconds(
            fault.rate_limit ? progress->sent * 1000 / fault.rate_limit : 0);
      }
      std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_limit, count - offset));
      // Shortens the piece so that the stall begins at the exact byte: for stall_after 100000 the
      // pieces are 65536 and 34464 when no rate is set.
      if (fault.stall_ms > 0 && !progress->stalled && progress->sent < fault.stall_after)
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, fault.stall_after - progress->sent));
      if (fault.drop_after) {
        // Counted per response, so a resumed request is cut after the same number of bytes again
        // while the fault lasts.
        if (progress->sent >= *fault.drop_after) return false;  // the library closes the connection
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, *fault.drop_after - progress->sent));
      }
      if (disk) disk->Fill(first + offset, buffer.data(), size);
      else FillGeneratedContent(seed, first + offset, buffer.data(), size);
      // corrupt_at is an offset in the file: with first 1000 and offset 0, 1010 is buffer[10]. A
      // range that does not contain it arrives intact.
      if (fault.corrupt_at && *fault.corrupt_at >= first + offset && *fault.corrupt_at < first + offset + size)
        buffer[*fault.corrupt_at - first - offset] ^= static_cast<char>(0xFF);
      if (fault.rate_limit) {
        // The due time is reckoned from the start, so a late write is caught up instead of slowing
        // the average. At 100000 per second, the piece after 5000 bytes is due at 50 ms.
        const auto due = progress->start + std::chrono::microseconds(progress->sent * 1000000 / fault.rate_limit);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        if (wait.count() > 0 && !SleepFor(wait.count())) return false;
      }
      if (!sink.write(buffer.data(), size)) return false;
      AddBytes(record, size);
      progress->sent += size;
      offset += size;
    }
    return true;
  };

  if (fault.no_length) {
    response.set_chunked_content_provider("application/octet-stream", [write_from](std::size_t offset, httplib::DataSink& sink) {
      if (!write_from(offset, sink)) return false;
      // Sends the closing chunk. When write_from fails it is left out, which is how the client can
      // tell a cut transfer from a complete one.
      sink.done();
      return true;
    });
  } else {
    response.set_content_provider(static_cast<std::size_t>(count), "application/octet-stream",
                                  [write_from](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    return write_from(offset, sink);
                                  });
  }
}

namespace {

// AnswerClientUpdate puts Url("") in its place, so "{backend}/x" becomes a full URL. Url's result
// must not contain this text, or the replacing loop would not end.
constexpr const char* kBackendPlaceholder = "{backend}";

}  // namespace

void TestBackend::ServeReply(const PostReply& reply, httplib::Response& response, std::size_t record) {
  response.status = reply.status;
  if (reply.bytes_per_second == 0 || reply.body.empty()) {
    response.set_content(reply.body, "application/json");
    AddBytes(record, reply.body.size());
    return;
  }
  // A slow answer: small pieces at the given rate, until done or the server stops.
  const auto body = std::make_shared<std::string>(reply.body);
  const std::uint64_t rate = reply.bytes_per_second;
  response.set_content_provider(body->size(), "application/json",
                                [this, body, rate, record](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  // About a tenth of a second per piece: 50 bytes at a rate of
                                  // 500. Below 10 the piece is one byte and the wait grows, to 250
                                  // ms at a rate of 4.
                                  const std::size_t piece = std::clamp<std::size_t>(rate / 10, 1, kChunk);
                                  const std::size_t size = std::min(piece, body->size() - offset);
                                  if (!SleepFor(static_cast<std::int64_t>(size * 1000 / rate))) return false;
                                  if (!sink.write(body->data() + offset, size)) return false;
                                  AddBytes(record, size);
                                  return true;
                                });
}

// False means that no script answered and nothing was recorded, so HandlePost can go on and record
// the request itself.
bool TestBackend::AnswerClientUpdate(const httplib::Request& request, httplib::Response& response) {
  std::optional<ClientUpdateReply> reply;
  {
    std::lock_guard lock(mutex_);
    ClientUpdateScript* script = MatchScript(scenario_.client_updates, request.body);
    if (!script || script->replies.empty()) return false;
    reply = script->replies.front();
    // The last reply stays: a list of A, B answers A, B, B and so on.
    if (script->replies.size() > 1) script->replies.erase(script->replies.begin());
  }
  const std::size_t record = Record(request, true);
  if (reply->delay_ms > 0 && !SleepFor(reply->delay_ms)) return true;
  // A string is sent as it is, which lets a scenario answer with text that is not JSON; any other
  // value is serialised.
  std::string body = reply->body.is_string() ? reply->body.get<std::string>() : reply->body.dump();
  // A scenario written before the port is known names the back end's own address "{backend}".
  for (std::size_t at = body.find(kBackendPlaceholder); at != std::string::npos; at = body.find(kBackendPlaceholder, at))
    body.replace(at, std::string_view(kBackendPlaceholder).size(), Url(""));
  response.status = reply->status;
  response.set_content(body, "application/json");
  AddBytes(record, body.size());
  SetStatus(record, response.status);
  return true;
}

// Tries a client update script, then a service, then a JSON route, and answers 404 if none fits.
void TestBackend::HandlePost(const httplib::Request& request, httplib::Response& response) {
  if (request.path == Scenario::kClientUpdatePath && AnswerClientUpdate(request, response)) return;
  Fault fault;
  std::optional<JsonRoute> route;
  PostService service;
  {
    std::lock_guard lock(mutex_);
    // Copied so that it can be called without the lock; it may take long or use this back end's
    // own methods.
    if (const auto it = services_.find(request.path); it != services_.end()) service = it->second;
    if (request.path == Scenario::kUploadPath) {
      route = JsonRoute{request.path, scenario_.upload_reply, 200, std::nullopt};
      fault = TakeFault(scenario_.upload_fault).value_or(Fault{});
    }
    // An entry in posts for the upload path overrides both the upload reply and its fault.
    if (auto post = TakeRoute(scenario_.posts, request.path, fault)) route = post;
  }
  const std::size_t record = Record(request, route.has_value() || service);
  if (service) {
    PostRequest asked{request.body, {}};
    for (const auto& [name, value] : request.headers) asked.headers.emplace(name, value);
    ServeReply(service(asked), response, record);
    return SetStatus(record, response.status);
  }
  if (!route) return NotFound(record, response);
  // The whole stall comes before the answer, whatever stall_after says. A stop merely ends the
  // wait early.
  if (fault.stall_ms > 0) SleepFor(fault.stall_ms);
  if (!AnswerWithFault(fault, response)) {
    response.status = route->status;
    const std::string body = route->body.is_string() ? route->body.get<std::string>() : route->body.dump();
    response.set_content(body, "application/json");
    AddBytes(record, body.size());
  }
  SetStatus(record, response.status);
}

}  // namespace backend
