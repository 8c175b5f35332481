// LiveStateFile: where a transfer keeps its live resume state, saved often while the workers
// write. Two slot files, "<base>0" and "<base>1", are overwritten in place in turn (no new file,
// no rename, so a save touches the page cache and little else); each slot starts with a line
// "teemo-live <sequence> <crc32> <length>", and the newest slot whose CRC holds is the state, so
// a process killed in the middle of a write leaves the slot before it.
//
// One owner and one thread for the writes; Read and Remove are stateless.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "resume_state.h"

namespace teemo {

class LiveStateFile final {
 public:
  explicit LiveStateFile(std::filesystem::path base);
  ~LiveStateFile();
  LiveStateFile(const LiveStateFile&) = delete;
  LiveStateFile& operator=(const LiveStateFile&) = delete;

  // Writes `state`, stamped with this boot, into the older slot; false when it could not (no
  // boot id, a failed write).
  bool Write(ResumeState state);

  // The newest whole state of this boot, if any.
  static std::optional<ResumeState> Read(const std::filesystem::path& base);
  static void Remove(const std::filesystem::path& base);

 private:
  struct Slot {
    std::uint64_t sequence = 0;
    std::string text;  // the state's JSON
  };
  static std::filesystem::path SlotPath(const std::filesystem::path& base, int slot);
  // A slot whose header and CRC hold.
  static std::optional<Slot> ReadSlot(const std::filesystem::path& path);

  const std::filesystem::path base_;
  int fds_[2] = {-1, -1};
  std::uint64_t sequence_ = 0;  // of the last slot written
};

}  // namespace teemo
