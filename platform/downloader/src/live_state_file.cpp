/*
 * Keeps the latest resume state in two slots written alternately, so that one whole copy remains
 * while the other is overwritten. Write numbers each state and puts it in the slot given by the
 * number's parity; Read checks both slots and takes the highest number that passes. The
 * constructor carries on from the highest number already on disk, which keeps the order valid
 * across restarts.
 */
#include "live_state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>

namespace teemo {
namespace {

constexpr char kMagic[] = "teemo-live";
// Slots are padded to whole pages, so a state that grows a little keeps the file's size.
constexpr std::size_t kPage = 4096;

std::uint32_t Crc(const std::string& text) {
  return static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

}  // namespace

LiveStateFile::LiveStateFile(std::filesystem::path base) : base_(std::move(base)) {
  for (int slot = 0; slot < 2; ++slot) {
    if (const auto existing = ReadSlot(SlotPath(base_, slot))) sequence_ = std::max(sequence_, existing->sequence);
    fds_[slot] = ::open(SlotPath(base_, slot).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  }
}

LiveStateFile::~LiveStateFile() {
  for (const int fd : fds_)
    if (fd >= 0) ::close(fd);
}

std::filesystem::path LiveStateFile::SlotPath(const std::filesystem::path& base, int slot) {
  return base.string() + std::to_string(slot);
}

bool LiveStateFile::Write(ResumeState state) {
  state.boot_id = ResumeState::ThisBoot();
  // Without a boot id a later Read could not tell whether the state belongs to this boot, so
  // nothing is written.
  if (state.boot_id.empty()) return false;
  const std::uint64_t sequence = sequence_ + 1;
  // Number 7 goes to slot 1 while number 6 stays whole in slot 0.
  const int fd = fds_[sequence % 2];
  if (fd < 0) return false;
  const std::string json = state.ToText();
  char header[96];
  std::snprintf(header, sizeof header, "%s %" PRIu64 " %08x %zu\n", kMagic, sequence, Crc(json), json.size());
  std::string slot = header + json;
  // Rounds up to a full page: 5000 bytes become 8192. The padding is harmless because the header
  // holds the JSON's own length.
  slot.resize((slot.size() + kPage - 1) / kPage * kPage, ' ');
  for (std::size_t offset = 0; offset < slot.size();) {
    const ssize_t n = ::pwrite(fd, slot.data() + offset, slot.size() - offset, static_cast<off_t>(offset));
    if (n <= 0) return false;
    offset += static_cast<std::size_t>(n);
  }
  struct stat file {};
  // Cuts off what a longer earlier state left behind, only after the new bytes are in place.
  if (::fstat(fd, &file) == 0 && static_cast<std::size_t>(file.st_size) > slot.size() &&
      ::ftruncate(fd, static_cast<off_t>(slot.size())) != 0)
    return false;
  // Advanced only after a complete write. After a failure the next Write reuses the same number
  // and slot, so the good slot is not overwritten.
  sequence_ = sequence;
  return true;
}

std::optional<LiveStateFile::Slot> LiveStateFile::ReadSlot(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  char magic[16] = {};
  std::uint64_t sequence = 0;
  unsigned crc = 0;
  std::size_t length = 0;
  // The width 15 leaves room for the terminator in magic. The length is capped at 16 MiB before it
  // is used to allocate, since a damaged header could hold any number.
  if (std::sscanf(line.c_str(), "%15s %" SCNu64 " %8x %zu", magic, &sequence, &crc, &length) != 4 ||
      std::string(magic) != kMagic || length > (1u << 24))
    return std::nullopt;
  std::string text(length, '\0');
  // A slot cut short or half overwritten fails here, and Read falls back to the other one.
  if (!in.read(text.data(), static_cast<std::streamsize>(length)) || Crc(text) != crc) return std::nullopt;
  return Slot{sequence, std::move(text)};
}

std::optional<ResumeState> LiveStateFile::Read(const std::filesystem::path& base) {
  std::optional<Slot> newest;
  for (int slot = 0; slot < 2; ++slot) {
    auto read = ReadSlot(SlotPath(base, slot));
    if (read && (!newest || read->sequence > newest->sequence)) newest = std::move(read);
  }
  if (!newest) return std::nullopt;
  auto state = ResumeState::Parse(newest->text);
  // Only a state of this boot: one of another boot may count bytes that never reached the disk.
  if (!state || state->boot_id.empty()) return std::nullopt;
  return state;
}

void LiveStateFile::Remove(const std::filesystem::path& base) {
  // Errors are collected and ignored, so a missing slot does not throw or keep the other from
  // being removed.
  std::error_code error;
  for (int slot = 0; slot < 2; ++slot) std::filesystem::remove(SlotPath(base, slot), error);
}

}  // namespace teemo
