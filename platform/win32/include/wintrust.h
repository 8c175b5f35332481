// <wintrust.h>: WinVerifyTrust over the signatures of our executables (see
// codesign/signature_directory.h): the file's digest must match the signed one, the signature
// must verify, the signer's chain must end at a CA of the system root's trusted store (its CA
// bundle; the host's store when the root has none) and the signer must be meant for code
// signing. Only WINTRUST_ACTION_GENERIC_VERIFY_V2 over a file path exists. With
// WTD_STATEACTION_VERIFY the state (signer and chain) is kept until WTD_STATEACTION_CLOSE and
// read with WTHelperProvDataFromStateData and WTHelperGetProvSignerFromChain. Results:
//   0                              valid
//   TRUST_E_NOSIGNATURE            not signed, or the signature table is damaged
//   TRUST_E_SUBJECT_FORM_UNKNOWN   not an executable of ours
//   TRUST_E_BAD_DIGEST             the file or the signature was changed after signing
//   CERT_E_UNTRUSTEDROOT           the chain does not end at a trusted CA
//   CERT_E_EXPIRED                 a certificate of the chain is out of its validity
//   CERT_E_CHAINING                the chain cannot be built otherwise
//   CERT_E_WRONG_USAGE             the signer is not a code-signing certificate
//   CRYPT_E_FILE_ERROR             the file cannot be read
//   TRUST_E_PROVIDER_UNKNOWN       another action, or no file given
// Any thread; a state belongs to its caller. Implemented in platform/codesign (platform_codesign).
#pragma once

#include <windows.h>

#include <wincrypt.h>

inline constexpr LONG TRUST_E_PROVIDER_UNKNOWN = static_cast<LONG>(0x800B0001u);
inline constexpr LONG TRUST_E_SUBJECT_FORM_UNKNOWN = static_cast<LONG>(0x800B0003u);
inline constexpr LONG TRUST_E_NOSIGNATURE = static_cast<LONG>(0x800B0100u);
inline constexpr LONG CERT_E_EXPIRED = static_cast<LONG>(0x800B0101u);
inline constexpr LONG CERT_E_UNTRUSTEDROOT = static_cast<LONG>(0x800B0109u);
inline constexpr LONG CERT_E_CHAINING = static_cast<LONG>(0x800B010Au);
inline constexpr LONG CERT_E_WRONG_USAGE = static_cast<LONG>(0x800B0110u);
inline constexpr LONG TRUST_E_BAD_DIGEST = static_cast<LONG>(0x80096010u);
inline constexpr LONG CRYPT_E_FILE_ERROR = static_cast<LONG>(0x80092003u);

inline constexpr DWORD WTD_UI_ALL = 1;
inline constexpr DWORD WTD_UI_NONE = 2;
inline constexpr DWORD WTD_REVOKE_NONE = 0;
inline constexpr DWORD WTD_REVOKE_WHOLECHAIN = 1;
inline constexpr DWORD WTD_CHOICE_FILE = 1;
inline constexpr DWORD WTD_STATEACTION_IGNORE = 0;
inline constexpr DWORD WTD_STATEACTION_VERIFY = 1;
inline constexpr DWORD WTD_STATEACTION_CLOSE = 2;

struct WINTRUST_FILE_INFO {
  DWORD cbStruct;
  LPCWSTR pcwszFilePath;
  HANDLE hFile;
  GUID* pgKnownSubject;
};

struct WINTRUST_DATA {
  DWORD cbStruct;
  LPVOID pPolicyCallbackData;
  LPVOID pSIPClientData;
  DWORD dwUIChoice;
  DWORD fdwRevocationChecks;
  DWORD dwUnionChoice;
  union {
    WINTRUST_FILE_INFO* pFile;
  };
  DWORD dwStateAction;
  HANDLE hWVTStateData;
  WCHAR* pwszURLReference;
  DWORD dwProvFlags;
  DWORD dwUIContext;
};

struct CRYPT_PROVIDER_CERT {
  DWORD cbStruct;
  PCCERT_CONTEXT pCert;
};

struct CRYPT_PROVIDER_SGNR {
  DWORD cbStruct;
  FILETIME sftVerifyAsOf;
  DWORD csCertChain;
  CRYPT_PROVIDER_CERT* pasCertChain;
};

struct CRYPT_PROVIDER_DATA {
  DWORD cbStruct;
  DWORD dwFinalError;
  DWORD csSigners;
  CRYPT_PROVIDER_SGNR* pasSigners;
};

LONG WinVerifyTrust(HWND window, GUID* action_id, LPVOID data);
// Null for a handle that is not an open state.
CRYPT_PROVIDER_DATA* WTHelperProvDataFromStateData(HANDLE state_data);
// The signer (only index 0; no counter-signers); null when the check did not get that far.
CRYPT_PROVIDER_SGNR* WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* data, DWORD signer_index, BOOL counter_signer,
                                                     DWORD counter_signer_index);
