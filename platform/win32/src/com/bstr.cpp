// BSTRs: a 32-bit byte count, the characters and a terminating NUL; the BSTR points at the
// characters, as OLE automation lays them out.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "win32/bstr.h"

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > (0x7FFFFFFFu - sizeof(std::uint32_t)) / sizeof(OLECHAR) - 1) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + (length + 1) * sizeof(OLECHAR)));
  if (!block) return nullptr;
  const std::uint32_t bytes = length * sizeof(OLECHAR);
  std::memcpy(block, &bytes, sizeof bytes);
  auto* characters = reinterpret_cast<OLECHAR*>(block + sizeof bytes);
  if (text) std::wmemcpy(characters, text, length);
  else std::wmemset(characters, L'\0', length);
  characters[length] = L'\0';
  return characters;
}

BSTR SysAllocString(const OLECHAR* text) {
  return text ? SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text))) : nullptr;
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t));
}

UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - sizeof bytes, sizeof bytes);
  return bytes / sizeof(OLECHAR);
}
