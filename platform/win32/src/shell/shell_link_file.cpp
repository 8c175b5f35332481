/*
 * Serialises a ShellLinkSpec into the binary shell link format and puts the result on disk in one
 * step. The whole file is first built in a Bytes buffer: header, LinkInfo, strings, property store
 * block, terminal block, in that fixed order. A reader finds the optional parts through the
 * header's flags, so the conditions that set a flag and those that write its part must stay the
 * same. Sizes and offsets are computed before the data they describe, and must change together
 * with the fields written. The file system is written to only after the buffer is complete.
 */
#include "win32/shell_link_file.h"

#include <cstdint>
#include <string>

#include "win32/code_pages.h"
#include "win32/files.h"
#include "win32/volumes.h"
#include "win32/wide.h"

namespace platform::shell {
namespace {

// LinkFlags of the header.
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kHasName = 0x4;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasArguments = 0x20;
constexpr std::uint32_t kHasIconLocation = 0x40;
// Tells the reader that the strings are UTF-16, which is what String writes; it is therefore set
// for every link.
constexpr std::uint32_t kIsUnicode = 0x80;

constexpr std::uint32_t kShowNormal = 1;
constexpr std::uint32_t kPropertyStoreSignature = 0xA0000009;
constexpr std::uint32_t kPropertyStorageVersion = 0x53505331;  // "1SPS"
constexpr std::uint16_t kVtLpwstr = 0x001F;

// CLSID of the shell link class and the format id of the app user model properties (id 5).
constexpr GUID kLinkClsid = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kAppUserModelFormat = {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}};
constexpr std::uint32_t kAppUserModelIdProperty = 5;

// An append-only buffer that writes integers low byte first, whatever the byte order of the host.
class Bytes {
 public:
  void U16(std::uint32_t value) { Le(value, 2); }
  void U32(std::uint32_t value) { Le(value, 4); }
  void U64(std::uint64_t value) { Le(value, 8); }
  // The first three fields are little-endian integers, but the last eight bytes are a plain array
  // and keep their order.
  void Guid(const GUID& guid) {
    U32(guid.Data1);
    U16(guid.Data2);
    U16(guid.Data3);
    text_.append(reinterpret_cast<const char*>(guid.Data4), 8);
  }
  void Raw(const std::string& bytes) { text_ += bytes; }
  void PutU32(std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) text_[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  std::size_t Size() const { return text_.size(); }
  const std::string& Text() const { return text_; }

 private:
  // Emits the lowest bytes first and drops what does not fit: 0x1234 in two bytes becomes 34 12,
  // and U16 keeps just the low 16 bits of its argument.
  void Le(std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) text_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  std::string text_;
};

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
std::uint64_t Ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Writes the fixed 0x4C (76) bytes, whose first field is that size. A target that cannot be
// queried is no error: its attributes, times and size become zero and the link is still written.
void Header(Bytes& out, std::uint32_t flags, const ShellLinkSpec& spec) {
  WIN32_FILE_ATTRIBUTE_DATA target{};
  const bool found = GetFileAttributesExW(spec.target.c_str(), GetFileExInfoStandard, &target);
  out.U32(0x4C);
  out.Guid(kLinkClsid);
  out.U32(flags);
  out.U32(found ? target.dwFileAttributes : 0);
  out.U64(found ? Ticks(target.ftCreationTime) : 0);
  out.U64(found ? Ticks(target.ftLastAccessTime) : 0);
  out.U64(found ? Ticks(target.ftLastWriteTime) : 0);
  // The format has room for the low 32 bits of the size only, so a 5 GiB target is recorded as 1
  // GiB.
  out.U32(found ? target.nFileSizeLow : 0);
  out.U32(static_cast<std::uint32_t>(spec.icon_index));
  out.U32(kShowNormal);
  out.U16(0);  // no hot key
  out.U16(0);
  out.U32(0);
  out.U32(0);
}

std::string Ansi(const std::wstring& text) {
  std::string bytes = platform::WideToAnsi(text.c_str());
  bytes.push_back('\0');
  return bytes;  // NUL-terminated
}

// LinkInfo: the target's volume and its local path, in the ANSI code page and in Unicode.
void LinkInfo(Bytes& out, const std::wstring& target) {
  // The drive root, such as "C:\". This relies on the caller having checked that the target starts
  // with a drive, a colon and a backslash.
  const std::wstring root = target.substr(0, 3);
  DWORD serial = 0;
  // Zeroed, like the serial, so that a volume query that fills in nothing still yields a valid
  // block with an empty label.
  wchar_t label[MAX_PATH + 1] = {};
  GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, &serial, nullptr, nullptr, nullptr, 0);
  Bytes volume;
  const std::string label_ansi = Ansi(label);
  // Four 32-bit fields take 16 bytes and the label follows with its NUL: the label "DATA" gives 16
  // + 5 = 21.
  volume.U32(static_cast<std::uint32_t>(16 + label_ansi.size()));
  volume.U32(GetDriveTypeW(root.c_str()));
  volume.U32(serial);
  volume.U32(16);  // the label follows
  volume.Raw(label_ansi);

  const std::string path_ansi = Ansi(target);
  const std::string path_unicode = WideToUtf16Le(target) + std::string(2, '\0');
  const std::string empty_suffix(1, '\0'), empty_suffix_unicode(2, '\0');
  // Nine 32-bit fields, 36 bytes, are written before the volume data. Adding a field means
  // changing this value, since the offsets below build on it.
  constexpr std::uint32_t kHeaderSize = 0x24;
  const std::uint32_t volume_at = kHeaderSize;
  // Offsets count from the start of LinkInfo, not of the file. With an empty label (17 bytes of
  // volume data) and the target "C:\a.txt", the path is at 53, the suffix at 62, the Unicode path
  // at 63, the Unicode suffix at 81, and the size is 83.
  const std::uint32_t path_at = volume_at + static_cast<std::uint32_t>(volume.Size());
  const std::uint32_t suffix_at = path_at + static_cast<std::uint32_t>(path_ansi.size());
  const std::uint32_t path_unicode_at = suffix_at + 1;
  const std::uint32_t suffix_unicode_at = path_unicode_at + static_cast<std::uint32_t>(path_unicode.size());
  const std::uint32_t size = suffix_unicode_at + 2;
  out.U32(size);
  out.U32(kHeaderSize);
  out.U32(0x1);  // VolumeIDAndLocalBasePath
  out.U32(volume_at);
  out.U32(path_at);
  out.U32(0);  // no network location
  out.U32(suffix_at);
  out.U32(path_unicode_at);
  out.U32(suffix_unicode_at);
  out.Raw(volume.Text());
  out.Raw(path_ansi);
  out.Raw(empty_suffix);
  out.Raw(path_unicode);
  out.Raw(empty_suffix_unicode);
}

// A StringData entry: a count of UTF-16 units and the units, no terminator.
bool String(Bytes& out, const std::wstring& text) {
  const std::string units = WideToUtf16Le(text);
  // The count field has 16 bits, so 65535 units is the limit. The test comes before any output, so
  // a refused string leaves the buffer unchanged.
  if (units.size() / 2 > 0xFFFF) return false;
  out.U16(static_cast<std::uint32_t>(units.size() / 2));
  out.Raw(units);
  return true;
}

// The property store block holding System.AppUserModel.ID as a VT_LPWSTR.
void AppUserModelIdBlock(Bytes& out, const std::wstring& id) {
  std::string units = WideToUtf16Le(id) + std::string(2, '\0');
  // Counted after the terminator is added but before the padding, so it includes the first and not
  // the second.
  const auto characters = static_cast<std::uint32_t>(units.size() / 2);
  units.append((4 - units.size() % 4) % 4, '\0');
  // The terms mirror the fields written below: size, property id, one zero byte, type with its
  // padding, count, text. For the id "Ab" the text is 6 bytes padded to 8, so the value takes 25
  // bytes, the storage 53 and the whole block 65.
  const auto value_size = static_cast<std::uint32_t>(4 + 4 + 1 + 4 + 4 + units.size());
  const std::uint32_t storage_size = 4 + 4 + 16 + value_size + 4;
  out.U32(4 + 4 + storage_size + 4);
  out.U32(kPropertyStoreSignature);
  out.U32(storage_size);
  out.U32(kPropertyStorageVersion);
  out.Guid(kAppUserModelFormat);
  out.U32(value_size);
  out.U32(kAppUserModelIdProperty);
  out.Raw(std::string(1, '\0'));
  out.U16(kVtLpwstr);
  out.U16(0);
  out.U32(characters);
  out.Raw(units);
  out.U32(0);  // end of the storage's values
  out.U32(0);  // end of the property store
}

HRESULT LastError() { return HRESULT_FROM_WIN32(GetLastError()); }

// Writes a temporary file beside the destination and renames it over the old one, so readers meet
// either the old link or the complete new one. The process id in the name keeps different
// processes from sharing a temporary file.
HRESULT WriteAtomically(const std::wstring& path, const std::string& bytes) {
  const std::wstring temp = path + L".tmp" + std::to_wstring(GetCurrentProcessId());
  const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  // Taken before CloseHandle, which may replace the thread's last error.
  const HRESULT write_error = ok && written == bytes.size() ? S_OK : LastError();
  CloseHandle(file);
  // The handle must already be closed here: it was opened without sharing, which would block the
  // rename.
  if (write_error != S_OK || !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // The rename error is read before DeleteFileW can overwrite it.
    const HRESULT error = write_error != S_OK ? write_error : LastError();
    DeleteFileW(temp.c_str());
    return error;
  }
  return S_OK;
}

}  // namespace

HRESULT WriteShellLinkFile(const std::wstring& link_path, const ShellLinkSpec& spec) {
  // LinkInfo describes a path on a drive, so "C:\a.txt" gets one, while a network path such as
  // "\\server\share" or a relative path yields a link without it.
  const bool local_target = spec.target.size() >= 3 && spec.target[1] == L':' && spec.target[2] == L'\\';
  std::uint32_t flags = kIsUnicode;
  if (local_target) flags |= kHasLinkInfo;
  if (!spec.description.empty()) flags |= kHasName;
  if (!spec.working_directory.empty()) flags |= kHasWorkingDir;
  if (!spec.arguments.empty()) flags |= kHasArguments;
  if (!spec.icon_location.empty()) flags |= kHasIconLocation;

  Bytes out;
  Header(out, flags, spec);
  if (local_target) LinkInfo(out, spec.target);
  // The order is that of the format and an empty string is skipped, matching the flags above. An
  // overlong string ends the call here, before any file has been created.
  for (const auto* text : {&spec.description, &spec.working_directory, &spec.arguments, &spec.icon_location})
    if (!text->empty() && !String(out, *text)) return E_INVALIDARG;
  if (!spec.app_user_model_id.empty()) AppUserModelIdBlock(out, spec.app_user_model_id);
  out.U32(0);  // terminal block
  return WriteAtomically(link_path, out.Text());
}

}  // namespace platform::shell
