// WinVerifyTrust over our signature tables: digest, CMS signature, chain to the root's trusted
// CAs, code-signing usage; the state keeps the signer and its chain as certificate contexts.
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <softpub.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "certificate_context.h"
#include "codesign/signature_directory.h"
#include "win32/system_root.h"

namespace {

using platform::codesign::DirectoryError;

struct BioFree { void operator()(BIO* bio) const { BIO_free(bio); } };
struct CmsFree { void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); } };
struct StoreFree { void operator()(X509_STORE* store) const { X509_STORE_free(store); } };
struct StoreContextFree { void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); } };
// Drops a reference on each certificate as well as the stack, as the stack from CMS_get1_certs
// requires.
struct CertStackFree { void operator()(STACK_OF(X509)* certs) const { sk_X509_pop_free(certs, X509_free); } };
struct SigFree { void operator()(X509_SIG* sig) const { X509_SIG_free(sig); } };

// What a VERIFY keeps until CLOSE.
struct TrustState {
  CRYPT_PROVIDER_DATA data{sizeof(CRYPT_PROVIDER_DATA), 0, 0, nullptr};
  // Points into chain once the result is published, so chain must not grow after that and the
  // state must stay at one address.
  CRYPT_PROVIDER_SGNR signer{sizeof(CRYPT_PROVIDER_SGNR), {}, 0, nullptr};
  std::vector<CRYPT_PROVIDER_CERT> chain;
  // Each element of chain owns one holder of its context; a caller that wants a certificate beyond
  // CLOSE has to duplicate it.
  ~TrustState() {
    for (const auto& cert : chain) CertFreeCertificateContext(cert.pCert);
  }
};

// The mutex and the set are allocated once and never destroyed, so calls made while static objects
// are being torn down still find them.
std::mutex& StatesMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::set<TrustState*>& States() {
  static auto* states = new std::set<TrustState*>;
  return *states;
}

std::unique_ptr<X509_STORE, StoreFree> TrustedStore() {
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  const auto bundle = platform::SystemRoot::Get().TrustedCaFile();
  // A bundle named by the system root replaces OpenSSL's default locations; the two are not
  // combined.
  if (bundle) X509_STORE_load_file(store.get(), bundle->c_str());
  else X509_STORE_set_default_paths(store.get());
  return store;
}

LONG ChainError(int error) {
  // A certificate that is not yet valid is reported as expired too, and a missing issuer counts as
  // an untrusted root. Other failures become the general chaining error.
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return CERT_E_EXPIRED;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT: return CERT_E_UNTRUSTEDROOT;
    default: return CERT_E_CHAINING;
  }
}

// Whether `content` is a SHA-256 DigestInfo of `digest`.
bool DigestMatches(const std::string& content, const std::array<unsigned char, 32>& digest) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
  std::unique_ptr<X509_SIG, SigFree> info(d2i_X509_SIG(nullptr, &bytes, static_cast<long>(content.size())));
  if (!info) return false;
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* value = nullptr;
  // Both pointers are borrowed from info and must not be freed or used after it.
  X509_SIG_get0(info.get(), &algorithm, &value);
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
  // The length is compared before the bytes, so memcmp never reads past a shorter value.
  return OBJ_obj2nid(oid) == NID_sha256 && ASN1_STRING_length(value) == static_cast<int>(digest.size()) &&
         std::memcmp(ASN1_STRING_get0_data(value), digest.data(), digest.size()) == 0;
}

// The whole check, in Windows' order (digest, signature, chain, usage); fills `state` with the
// signer's chain once the chain verified.
LONG Verify(const std::filesystem::path& file, TrustState& state) {
  DirectoryError error = DirectoryError::kNone;
  const auto directory = platform::codesign::ReadSignatureDirectory(file, error);
  // Only a file that cannot be opened is a file error; one that is not a suitable ELF file, or has
  // no record, is reported as an unknown subject form.
  if (!directory) return error == DirectoryError::kUnreadable ? CRYPT_E_FILE_ERROR : TRUST_E_SUBJECT_FORM_UNKNOWN;
  if (!directory->Signed()) return TRUST_E_NOSIGNATURE;
  const auto signature = platform::codesign::ReadSignature(file, *directory);
  if (!signature) return TRUST_E_NOSIGNATURE;
  const auto* der = reinterpret_cast<const unsigned char*>(signature->data());
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_ContentInfo(nullptr, &der, static_cast<long>(signature->size())));
  if (!cms) return TRUST_E_NOSIGNATURE;

  // The signature over the content, then the signer's chain on its own, for a precise result.
  std::unique_ptr<BIO, BioFree> content(BIO_new(BIO_s_mem()));
  // Checks the signature with the certificates carried in the message and writes the signed
  // content to the BIO. The signer's certificate is not judged here; that happens below, where the
  // cause of a failure can be told apart.
  if (CMS_verify(cms.get(), nullptr, nullptr, nullptr, content.get(), CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
    return TRUST_E_BAD_DIGEST;
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  // Exactly one signer is accepted. The certificate belongs to cms and stays valid as long as cms
  // does, so only the stack holding it is freed.
  X509* signer = signers && sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
  sk_X509_free(signers);
  if (!signer) return TRUST_E_NOSIGNATURE;
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(content.get(), &bytes);
  // The signature covers a digest stored in the message, so the file is tied to it only by hashing
  // it again up to the table and comparing. A mismatch gives the same result as a bad signature.
  const auto digest = platform::codesign::SignedDigest(file, *directory, directory->table_offset);
  if (!digest) return CRYPT_E_FILE_ERROR;
  if (!DigestMatches(std::string(bytes, static_cast<std::size_t>(size)), *digest)) return TRUST_E_BAD_DIGEST;

  const auto store = TrustedStore();
  // Certificates from the message serve only to build the path; trust has to come from the store.
  // The store and this stack are declared before chain, so they are destroyed after the context
  // that uses them.
  std::unique_ptr<STACK_OF(X509), CertStackFree> untrusted(CMS_get1_certs(cms.get()));
  std::unique_ptr<X509_STORE_CTX, StoreContextFree> chain(X509_STORE_CTX_new());
  if (!store || !chain || X509_STORE_CTX_init(chain.get(), store.get(), signer, untrusted.get()) != 1) return CERT_E_CHAINING;
  if (X509_verify_cert(chain.get()) != 1) return ChainError(X509_STORE_CTX_get_error(chain.get()));
  // The flag has to be tested as well: without the extension, OpenSSL reports all usages as set,
  // and the code-signing bit alone would pass.
  if (!(X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(signer) & XKU_CODE_SIGN))
    return CERT_E_WRONG_USAGE;
  // Ordered from the signer at index 0 up to the root, and owned by the store context. The new
  // contexts hold their own copies and so outlive it. A certificate that cannot be encoded is left
  // out.
  STACK_OF(X509)* path = X509_STORE_CTX_get0_chain(chain.get());
  for (int i = 0; i < sk_X509_num(path); ++i)
    if (PCCERT_CONTEXT context = platform::codesign::NewCertificateContext(sk_X509_value(path, i)))
      state.chain.push_back({sizeof(CRYPT_PROVIDER_CERT), context});

  return 0;
}

}  // namespace

LONG WinVerifyTrust(HWND window, GUID* action_id, LPVOID data) {
  const GUID generic_verify = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  auto* trust = static_cast<WINTRUST_DATA*>(data);
  if (!action_id || !(*action_id == generic_verify) || !trust) return TRUST_E_PROVIDER_UNKNOWN;
  // Handled before the file checks, since a CLOSE needs no file, only the state handle.
  if (trust->dwStateAction == WTD_STATEACTION_CLOSE) {
    auto* state = static_cast<TrustState*>(trust->hWVTStateData);
    std::lock_guard lock(StatesMutex());
    // The pointer is looked up before it is used, so a null handle or one already closed is
    // ignored.
    if (States().erase(state)) delete state;
    trust->hWVTStateData = nullptr;
    return 0;
  }
  if (trust->dwUnionChoice != WTD_CHOICE_FILE || !trust->pFile || !trust->pFile->pcwszFilePath)
    return TRUST_E_PROVIDER_UNKNOWN;
  const auto file = platform::HostPath(trust->pFile->pcwszFilePath);
  auto state = std::make_unique<TrustState>();
  const LONG result = file ? Verify(*file, *state) : CRYPT_E_FILE_ERROR;
  state->data.dwFinalError = static_cast<DWORD>(result);
  // The chain is final by now, so its address can be handed out. After a failed check it is empty,
  // the signer count stays 0 and WTHelperGetProvSignerFromChain returns null.
  if (!state->chain.empty()) {
    state->signer.csCertChain = static_cast<DWORD>(state->chain.size());
    state->signer.pasCertChain = state->chain.data();
    state->data.csSigners = 1;
    state->data.pasSigners = &state->signer;
  }
  // The state is kept whatever the result, so a VERIFY that failed needs its CLOSE too. With other
  // actions the state is freed on return.
  if (trust->dwStateAction == WTD_STATEACTION_VERIFY) {
    std::lock_guard lock(StatesMutex());
    // Registered before ownership is released, so the state is still freed if the insertion
    // throws.
    States().insert(state.get());
    trust->hWVTStateData = state.release();
  }
  return result;
}

// The lock covers only the lookup. The returned data belongs to the state and is valid until
// CLOSE, which must not run while a caller still reads it.
CRYPT_PROVIDER_DATA* WTHelperProvDataFromStateData(HANDLE state_data) {
  std::lock_guard lock(StatesMutex());
  const auto it = States().find(static_cast<TrustState*>(state_data));
  return it == States().end() ? nullptr : &(*it)->data;
}

CRYPT_PROVIDER_SGNR* WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* data, DWORD signer_index, BOOL counter_signer,
                                                     DWORD counter_signer_index) {
  // Counter-signers are not recorded, so asking for one gives null. A verified state has one
  // signer, so index 0 is the only one that succeeds.
  if (!data || counter_signer || signer_index >= data->csSigners) return nullptr;
  return &data->pasSigners[signer_index];
}
