// Which well-known security suites are installed, as one number whose decimal digits say which
// (see SecurityProductCodes): the report parameter "security_software_type". Only a store-client
// process asks Windows Security Center (WMI, on a background thread, once per process; shutdown
// waits for it with StopDetection) and stores the sum as "SecuritySoftwareType" (HKLM, product
// key); every process reads the stored sum. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace security_software {

// Display-name fragment and its code (distinct powers of ten), tried in this order.
const std::vector<std::pair<std::wstring, std::int32_t>>& SecurityProductCodes();

// The stored sum (cached once found), 0 while none is stored.
std::int32_t GetSecuritySoftwareType();
// The display names Security Center lists, in WMI order.
std::vector<std::wstring> QueryAntiVirusProducts();
// The sum of the codes of these names: each name counts for its first matching row, each code once.
std::int32_t SumProductCodes(const std::vector<std::wstring>& names);
void DetectSecuritySoftwareType();
void DetectThreadProc();
// Waits for a detection under way; none starts afterwards.
void StopDetection();

}  // namespace security_software
