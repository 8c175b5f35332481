// A POST endpoint of the test back end that computes its answer from the request (in place of a
// fixed JSON route), and the misbehaving answers such endpoints can script: an error status, a
// body that is no JSON, one nested deeper than any reader allows, one too large to accept, and a
// body dripped out slowly. Plain values and stateless functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace backend {

struct PostRequest {
  std::string body;
  std::multimap<std::string, std::string> headers;  // names as sent

  // The first header of that name, letter case aside; empty when absent.
  std::string Header(const std::string& name) const;
};

struct PostReply {
  int status = 200;
  std::string body;
  std::uint64_t bytes_per_second = 0;  // 0: the whole body at once
};

// Called on the server's threads; must be thread-safe.
using PostService = std::function<PostReply(const PostRequest& request)>;

// Replies a test scripted for the next requests, each used once, in order. Not locked: its
// owner guards it.
class ScriptedReplies final {
 public:
  void Push(PostReply reply) { replies_.push_back(std::move(reply)); }
  std::optional<PostReply> Take();

 private:
  std::deque<PostReply> replies_;
};

namespace hostile {

PostReply Status(int status);
// Text that starts like JSON and breaks off.
PostReply Malformed();
// `depth` arrays inside each other: "[[[...]]]".
PostReply DeeplyNested(std::size_t depth);
// A valid JSON object of at least `bytes` bytes.
PostReply Oversize(std::size_t bytes);
// `reply`'s body at `bytes_per_second`.
PostReply Dripped(PostReply reply, std::uint64_t bytes_per_second);

}  // namespace hostile
}  // namespace backend
