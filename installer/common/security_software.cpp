/*
 * Asks Windows Security Center through WMI for the antivirus products it lists, turns their names
 * into one number and keeps that in the registry. Detection and reading are separate paths: the
 * background task writes the registry value, while the getter returns what is stored there and
 * caches it in cached_type. The getter does not wait for the detection it starts, so the new sum
 * may show up only in a later call.
 */
#include "common/security_software.h"

#include <windows.h>
#include <wbemidl.h>

#include <atomic>
#include <set>

#include "common/background_task.h"
#include "common/file_helper.h"
#include "common/multi_inst.h"
#include "common/registry_helper.h"
#include "common/text_util.h"

namespace security_software {
namespace {

constexpr wchar_t kValueName[] = L"SecuritySoftwareType";

// -1 means no stored value has been read yet; 0 is a real result, a sum with no known product.
std::atomic<std::int32_t> cached_type{-1};

// Never destroyed: shutdown stops it, and a getter may still run while the process exits.
BackgroundTask& DetectionTask() {
  static auto* task = new BackgroundTask;
  return *task;
}

std::wstring ProductKey() { return MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther); }

// Reads "displayName" of every object the enumerator hands out.
void CollectNames(IEnumWbemClassObject* results, std::vector<std::wstring>& names) {
  while (true) {
    IWbemClassObject* object = nullptr;
    ULONG returned = 0;
    // At the end of the list Next returns a success code with returned at 0, so both tests are
    // needed.
    if (FAILED(results->Next(WBEM_INFINITE, 1, &object, &returned)) || returned == 0) return;
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(object->Get(L"displayName", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR && value.bstrVal &&
        SysStringLen(value.bstrVal) > 0)
      names.emplace_back(value.bstrVal, SysStringLen(value.bstrVal));
    // Frees the BSTR; the name was copied into the vector before.
    VariantClear(&value);
    object->Release();
  }
}

// Needs COM initialised on the calling thread. A failed step ends the query early and is not
// reported; names keeps what it had.
void QueryWithCom(std::vector<std::wstring>& names) {
  if (FAILED(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                                  nullptr, EOAC_NONE, nullptr)))
    return;
  IWbemLocator* locator = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<LPVOID*>(&locator))))
    return;
  BSTR name_space = SysAllocString(L"ROOT\\SecurityCenter2");
  IWbemServices* services = nullptr;
  const HRESULT connected = locator->ConnectServer(name_space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
  SysFreeString(name_space);
  if (SUCCEEDED(connected) &&
      SUCCEEDED(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
    BSTR language = SysAllocString(L"WQL");
    BSTR query = SysAllocString(L"SELECT * FROM AntiVirusProduct");
    IEnumWbemClassObject* results = nullptr;
    // The call returns before the query has finished, and the waiting happens in CollectNames.
    if (SUCCEEDED(services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                      &results))) {
      CollectNames(results, names);
      results->Release();
    }
    SysFreeString(language);
    SysFreeString(query);
  }
  if (services) services->Release();
  locator->Release();
}

}  // namespace

const std::vector<std::pair<std::wstring, std::int32_t>>& SecurityProductCodes() {
  static const std::vector<std::pair<std::wstring, std::int32_t>> kCodes = {
      {L"Pavrin", 1}, {L"Sestrel", 10}, {L"金山", 100}, {L"瑞星", 1000}, {L"火绒", 10000}};
  return kCodes;
}

std::int32_t GetSecuritySoftwareType() {
  const std::int32_t cached = cached_type.load();
  if (cached != -1) return cached;
  // Owned by the task, which shutdown stops and joins before COM and the registry go.
  if (ContainsNoCase(GetExeFileName(), L"CorvaneStore")) DetectionTask().Start([](std::stop_token) { DetectThreadProc(); });
  // The 0 is not cached, so a sum stored later is still picked up.
  if (!registry::HasQwordValue(ProductKey(), kValueName)) return 0;
  const auto stored = static_cast<std::int32_t>(registry::ReadQword(HKEY_LOCAL_MACHINE, ProductKey(), kValueName, 0));
  cached_type.store(stored);
  return stored;
}

std::vector<std::wstring> QueryAntiVirusProducts() {
  std::vector<std::wstring> names;
  // Each successful CoInitializeEx needs its CoUninitialize, and QueryWithCom has released its
  // interfaces by then.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return names;
  QueryWithCom(names);
  CoUninitialize();
  return names;
}

// The names "Pavrin A", "Pavrin B" and "火绒" give 1 + 10000 = 10001: the second Pavrin finds its
// code already counted. The search is case-sensitive.
std::int32_t SumProductCodes(const std::vector<std::wstring>& names) {
  std::int32_t sum = 0;
  std::set<std::int32_t> counted;
  for (const auto& name : names) {
    for (const auto& [fragment, code] : SecurityProductCodes()) {
      if (name.find(fragment) == std::wstring::npos) continue;
      if (counted.insert(code).second) sum += code;
      break;
    }
  }
  return sum;
}

void DetectSecuritySoftwareType() {
  const std::int32_t sum = SumProductCodes(QueryAntiVirusProducts());
  // An empty product list is stored too, as 0, and replaces an earlier sum.
  registry::WriteQword(HKEY_LOCAL_MACHINE, ProductKey(), kValueName, static_cast<std::uint64_t>(sum));
}

void DetectThreadProc() { DetectSecuritySoftwareType(); }

void StopDetection() { DetectionTask().Stop(); }

}  // namespace security_software
