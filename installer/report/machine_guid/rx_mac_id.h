// The machine facts the machine GUID is made of (namespace RxMacID): one network adapter's
// address, one disk's identity (serial, model, firmware) and the processor's brand. Every probe
// is best effort, moves on to the next way on failure and keeps no state; only the address is
// guaranteed (a fixed placeholder when nothing can be read). Any thread; run once per process.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace RxMacID {

using MacAddress = std::array<std::uint8_t, 6>;

struct DiskId {
  std::string serial;
  std::string model;
  std::string firmware;
};

// Never all zero: the adapter list, then NetBIOS, then 1A-2B-3C-4D-5E-6F.
bool GetMacAddress(MacAddress& mac);
// The preferred adapter's address (Ethernet/PPP of a better class replaces an earlier choice).
bool GetAdapterMac(MacAddress& mac);

bool ReadDiskIdSmart(DiskId& disk);
bool ReadDiskIdScsi(DiskId& disk);
bool ReadDiskIdStorageQuery(DiskId& disk);
bool ReadDiskIdSmartVersion(DiskId& disk);

// ATA identify words first..last, each word's high byte first, trailing blanks removed.
std::string IdentifyString(const std::uint8_t* identify, int first_word, int last_word);
// A text of a storage device descriptor (hexadecimal-coded or plain), optionally pair-swapped,
// trimmed, at most 255 characters.
std::string DescriptorString(const char* descriptor, std::size_t descriptor_size, long offset, bool swap);

// The CPUID brand text up to its first NUL (leading blanks kept); at most 48 bytes.
std::string ProcessorBrand();

}  // namespace RxMacID
