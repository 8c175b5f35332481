/*
 * Finds, reads and rewrites the signature record of an ELF executable, and reads what the record
 * describes. ReadSignatureDirectory walks the section table to the record and returns its values
 * with the position of the offset and size fields. Callers pass that directory on to
 * WriteSignatureDirectory, SignedDigest or ReadSignature. Each of these opens the file anew, so
 * the file must stay unchanged between the calls for the directory to remain true.
 */
#include "codesign/signature_directory.h"

#include <elf.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace platform::codesign {
namespace {

// These two limits bound the memory allocated from sizes that the file itself states.
constexpr std::uint16_t kMaxSections = 4096;
constexpr std::uint64_t kMaxNames = 1 << 20;

class File final {
 public:
  File(const std::filesystem::path& path, int flags) : fd_(open(path.c_str(), flags | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool Ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Reads exactly size bytes or fails: short reads are continued, while the end of the file or an
  // error gives false, possibly with part of the buffer filled. It takes an explicit offset, so
  // the seek in Size does not disturb it.
  bool Read(std::uint64_t offset, void* out, std::size_t size) const {
    auto* bytes = static_cast<char*>(out);
    while (size > 0) {
      const ssize_t got = pread(fd_, bytes, size, static_cast<off_t>(offset));
      if (got <= 0) return false;
      bytes += got;
      offset += static_cast<std::uint64_t>(got);
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }
  std::uint64_t Size() const {
    const off_t end = lseek(fd_, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
  }

 private:
  int fd_;
};

std::uint32_t U32(const unsigned char* bytes) {
  // The top byte is widened to unsigned first, because a value of 0x80 or more shifted by 24 would
  // not fit a signed int.
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// The file offset of the record's section, from the ELF section table.
std::optional<std::uint64_t> RecordOffset(const File& file, DirectoryError& error) {
  Elf64_Ehdr header{};
  // Only 64-bit little-endian files pass, which lets the headers be read straight into the Elf64
  // structures on a little-endian host. The name table's index is checked here because it later
  // selects an element of sections.
  if (!file.Read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shnum > kMaxSections ||
      header.e_shstrndx >= header.e_shnum) {
    error = DirectoryError::kNotAnExecutable;
    return std::nullopt;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!file.Read(header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
    error = DirectoryError::kNotAnExecutable;
    return std::nullopt;
  }
  const Elf64_Shdr& names_section = sections[header.e_shstrndx];
  if (names_section.sh_size > kMaxNames) {
    error = DirectoryError::kNotAnExecutable;
    return std::nullopt;
  }
  std::string names(names_section.sh_size, '\0');
  if (!file.Read(names_section.sh_offset, names.data(), names.size())) {
    error = DirectoryError::kNotAnExecutable;
    return std::nullopt;
  }
  for (const auto& section : sections) {
    // A name offset inside the table is enough for strcmp to be bounded: even if the table lacks a
    // final zero, the string's own terminator ends it.
    if (section.sh_name >= names.size() || section.sh_type != SHT_PROGBITS || section.sh_size != 16) continue;
    if (std::strcmp(names.c_str() + section.sh_name, kSectionName) == 0) return section.sh_offset;
  }
  error = DirectoryError::kNoRecord;
  return std::nullopt;
}

}  // namespace

std::optional<SignatureDirectory> ReadSignatureDirectory(const std::filesystem::path& path, DirectoryError& error) {
  error = DirectoryError::kNone;
  const File file(path, O_RDONLY);
  if (!file.Ok()) {
    error = DirectoryError::kUnreadable;
    return std::nullopt;
  }
  const auto offset = RecordOffset(file, error);
  if (!offset) return std::nullopt;
  unsigned char record[16];
  if (!file.Read(*offset, record, sizeof record) || std::memcmp(record, kRecordMagic, sizeof kRecordMagic) != 0) {
    error = DirectoryError::kNoRecord;
    return std::nullopt;
  }
  // The magic takes bytes 0 to 7, the table's offset 8 to 11 and its size 12 to 15, so
  // field_offset points just past the magic.
  return SignatureDirectory{*offset + 8, U32(record + 8), U32(record + 12)};
}

bool WriteSignatureDirectory(const std::filesystem::path& path, const SignatureDirectory& directory) {
  const File file(path, O_WRONLY);
  unsigned char field[8];
  for (int i = 0; i < 4; ++i) {
    // Lowest byte first, whatever the host's order: a size of 0x00012345 is stored as 45 23 01 00.
    field[i] = static_cast<unsigned char>(directory.table_offset >> (8 * i));
    field[4 + i] = static_cast<unsigned char>(directory.table_size >> (8 * i));
  }
  // Both values go out in a single write, and a short write counts as failure. The file must
  // already exist, as the open flags do not create it.
  return file.Ok() && pwrite(file.fd(), field, sizeof field, static_cast<off_t>(directory.field_offset)) == sizeof field;
}

std::optional<std::array<unsigned char, 32>> SignedDigest(const std::filesystem::path& path,
                                                         const SignatureDirectory& directory, std::uint64_t end) {
  const File file(path, O_RDONLY);
  // The eight skipped bytes must lie wholly before end, or the second range below would start
  // beyond it.
  if (!file.Ok() || end > file.Size() || directory.field_offset + 8 > end) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> buffer(1 << 20);
  const auto hash = [&](std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, buffer.size()));
      if (!file.Read(from, buffer.data(), size) || EVP_DigestUpdate(context.get(), buffer.data(), size) != 1) return false;
      from += size;
    }
    return true;
  };
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  // Leaving out the field keeps the digest the same before and after the table's place is filled
  // in. With field_offset 4104 and end 10000 the ranges are 0 to 4104 and 4112 to 10000, 9992
  // bytes in all.
  if (!hash(0, directory.field_offset) || !hash(directory.field_offset + 8, end) ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size())
    return std::nullopt;
  return digest;
}

std::optional<std::string> ReadSignature(const std::filesystem::path& path, const SignatureDirectory& directory) {
  const File file(path, O_RDONLY);
  // The sum is formed in 64 bits, so a large offset and size cannot wrap round to match the file's
  // size.
  if (!file.Ok() || !directory.Signed() ||
      static_cast<std::uint64_t>(directory.table_offset) + directory.table_size != file.Size())
    return std::nullopt;
  unsigned char entry[8];
  if (directory.table_size < sizeof entry || !file.Read(directory.table_offset, entry, sizeof entry)) return std::nullopt;
  const std::uint32_t length = U32(entry);
  const std::uint16_t revision = static_cast<std::uint16_t>(entry[4] | (entry[5] << 8));
  const std::uint16_t type = static_cast<std::uint16_t>(entry[6] | (entry[7] << 8));
  // The entry's length counts its own 8-byte header, so it must exceed 8; a length of 1500 leaves
  // 1492 bytes of signature.
  if (length <= sizeof entry || length > directory.table_size || length > kMaxSignatureSize ||
      revision != kCertificateRevision || type != kCertificateTypePkcsSignedData)
    return std::nullopt;
  std::string signature(length - sizeof entry, '\0');
  if (!file.Read(directory.table_offset + sizeof entry, signature.data(), signature.size())) return std::nullopt;
  return signature;
}

}  // namespace platform::codesign
