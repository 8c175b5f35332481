// RxMacID::CSeqIDGenerator: computes the 16-byte machine GUID, the MD5 of the network address
// and the disk identity, and keeps the profile "GlobalMgr.db" (INI text, section "Profile") in
// "Halvex\telvar" under the application-data folder, so a later run reuses the stored GUID while
// enough of the facts still match. Keeps no data between calls; one computation per process,
// on the thread that first asks for the device id.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "report/machine_guid/rx_mac_id.h"

namespace RxMacID {

class CSeqIDGenerator {
 public:
  using Guid = std::array<std::uint8_t, 16>;

  struct Digests {
    std::string mac;
    std::string disk;
    std::string cpu;
  };
  struct Known {
    bool mac = true;
    bool disk = false;
    bool cpu = false;
  };

  CSeqIDGenerator() = default;
  virtual ~CSeqIDGenerator() = default;
  CSeqIDGenerator(const CSeqIDGenerator&) = delete;
  CSeqIDGenerator& operator=(const CSeqIDGenerator&) = delete;

  // Places the GUID in `guid` and keeps the profile current; always true.
  bool Generate(Guid& guid);

  static std::string MacToString(const MacAddress& mac);
  // 32 lower-case hexadecimal digits, as the profile and the device id hold the GUID.
  static std::string GuidToString(const Guid& guid);
  static std::string Md5Hex(const std::string& text);

  // Status: 0 created now, 80 existed, 3 folder unavailable, 1631 file unavailable. The path is
  // set whenever the result is true.
  static bool OpenProfileFile(std::wstring& path, int& status);
  // Reuse decision; a matching stored GUID is placed in `guid`.
  static bool ReadProfile(const std::wstring& path, const Digests& digests, const Known& known, bool& legacy,
                          Guid& guid);
  // Replaces the profile in one rename, so no process ever reads half of it.
  static void WriteProfile(const std::wstring& path, const Digests& digests, const Guid& guid);
};

}  // namespace RxMacID
