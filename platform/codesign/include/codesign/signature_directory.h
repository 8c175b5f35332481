// Where a signed executable of ours keeps its signature: as a Windows executable records the
// place and size of its attribute certificate table in its security directory, ours carry a
// 16-byte record in the ELF section ".corvane_signature" ("CVSIGDIR", then the table's file
// offset and size, both u32 little-endian; zero while unsigned). The table lies at the end of
// the file and starts with one WIN_CERTIFICATE entry (u32 length, u16 revision 0x0200, u16 type
// 2, a DER CMS signature, zero padding to a multiple of 8); data appended after the entry (the
// install-configuration block) is covered by growing the table's size. The signed digest is the
// SHA-256 of the file without the record's offset and size and without the table. Stateless
// functions; any thread. Reads are bounded (section table, names, signature size).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::codesign {

inline constexpr char kSectionName[] = ".corvane_signature";
inline constexpr char kRecordMagic[8] = {'C', 'V', 'S', 'I', 'G', 'D', 'I', 'R'};
inline constexpr std::uint16_t kCertificateRevision = 0x0200;
inline constexpr std::uint16_t kCertificateTypePkcsSignedData = 0x0002;
inline constexpr std::uint32_t kMaxSignatureSize = 1 << 20;

struct SignatureDirectory {
  std::uint64_t field_offset = 0;  // file offset of the table's offset and size (8 bytes)
  std::uint32_t table_offset = 0;
  std::uint32_t table_size = 0;
  bool Signed() const { return table_size != 0; }
};

enum class DirectoryError { kNone, kUnreadable, kNotAnExecutable, kNoRecord };

// The record of an executable of ours; `error` says why there is none.
std::optional<SignatureDirectory> ReadSignatureDirectory(const std::filesystem::path& file, DirectoryError& error);
// Rewrites the table's offset and size in the record; false on a write error.
bool WriteSignatureDirectory(const std::filesystem::path& file, const SignatureDirectory& directory);

// SHA-256 of the file's signed bytes: [0, end) without the record's 8 bytes, where `end` is the
// table's offset (the file's size while unsigned).
std::optional<std::array<unsigned char, 32>> SignedDigest(const std::filesystem::path& file,
                                                         const SignatureDirectory& directory, std::uint64_t end);

// The DER signature of the table's first entry; empty when the table is not well formed or does
// not end the file.
std::optional<std::string> ReadSignature(const std::filesystem::path& file, const SignatureDirectory& directory);

}  // namespace platform::codesign
