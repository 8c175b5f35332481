// WinVerifyTrust over signed copies of this program: valid signatures (also with an appended
// install-configuration block), the signer certificate, openssl's independent reading, and the
// failures a self update must refuse.
#include <softpub.h>
#include <wintrust.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "codesign/signature_directory.h"
#include "fixtures/child_process.h"
#include "fixtures/code_signing.h"
#include "fixtures/install_config_block.h"
#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;

// Reads raw bytes, so that offsets in the string equal offsets in the file.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is destroyed at the end of the statement, so the file is closed before the
// function returns.
void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

struct Tool {
  int exit_code;
  std::string output;
};
// Runs a program with no input and collects its output. Reading comes before the wait, so a child
// that prints a lot cannot block on a full pipe.
Tool RunTool(const std::vector<std::string>& argv) {
  fixtures::ChildProcess child(argv);
  child.CloseInput();
  std::string output = child.ReadToEnd();
  return {child.Wait(30000), output};
}

// WinVerifyTrust as the self update calls it; the signer's certificate (DER) when asked.
LONG Verify(const std::wstring& file, std::string* signer = nullptr) {
  WINTRUST_FILE_INFO info{sizeof info, file.c_str(), nullptr, nullptr};
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  // Verifying this way keeps the provider's state open after the call; the signer is read from it,
  // and the closing call further down frees it.
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(nullptr, &action, &data);
  if (signer) {
    // Cleared first, so a file without a signer gives an empty string and not a value left from an
    // earlier call.
    signer->clear();
    CRYPT_PROVIDER_SGNR* provider = WTHelperGetProvSignerFromChain(WTHelperProvDataFromStateData(data.hWVTStateData), 0, FALSE, 0);
    if (provider && provider->csCertChain > 0) {
      // Element 0 of the chain is the signer's own certificate; the issuers follow. It belongs to
      // the open state, so its bytes are copied before the close.
      PCCERT_CONTEXT cert = provider->pasCertChain[0].pCert;
      signer->assign(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
    }
  }
  // The close needs the same structure, as that holds the state handle. Its result is ignored; the
  // caller gets the verdict of the first call.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &data);
  return result;
}

// Gives each test an identity whose CA is already trusted in the test's root, so a file signed
// with identity_ verifies unless the test alters it. Tests place a program with Copy, sign it
// through its host path and check it through its Windows path.
class CodeSignTest : public fixtures::RootTest {
 protected:
  CodeSignTest() : identity_("Corvane Test CA", "Corvane Test Signer") {}
  void SetUp() override { identity_.TrustInSystemRoot(); }

  // A copy of this program (it carries the record) on drive C.
  std::wstring Copy(const std::wstring& name) {
    const std::wstring path = L"C:\\Users\\Public\\Downloads\\" + name;
    const auto host = *platform::HostPath(path);
    fs::create_directories(host.parent_path());
    // The running test program serves as the subject. Overwriting lets a test reuse a name and
    // start again from an unsigned copy.
    fs::copy_file("/proc/self/exe", host, fs::copy_options::overwrite_existing);
    return path;
  }
  static fs::path Host(const std::wstring& path) { return *platform::HostPath(path); }

  fixtures::SigningIdentity identity_;
};

TEST_F(CodeSignTest, SignedCopyVerifiesAndOpensslAgrees) {
  const std::wstring program = Copy(L"signed.exe");
  identity_.Sign(Host(program));
  std::string signer;
  ASSERT_EQ(Verify(program, &signer), 0);
  EXPECT_EQ(signer, identity_.SignerDer());

  // openssl: the CMS verifies against the CA, and its content is the SHA-256 of the file without
  // the record's offset and size and without the table.
  platform::codesign::DirectoryError error{};
  const auto directory = *platform::codesign::ReadSignatureDirectory(Host(program), error);
  const std::string bytes = ReadFile(Host(program));
  // The table must end exactly at the end of the file; the sums below rely on it.
  ASSERT_EQ(bytes.size(), std::size_t{directory.table_offset} + directory.table_size);
  // The table opens with an 8-byte header whose first 4 bytes give the entry's length, header
  // included. The CMS message is therefore the length - 8 bytes that start at offset 8.
  const std::uint32_t length = *reinterpret_cast<const std::uint32_t*>(bytes.data() + directory.table_offset);
  const fs::path work = root_.Path();
  WriteFile(work / "sig.der", bytes.substr(directory.table_offset + 8, length - 8));
  WriteFile(work / "ca.pem", identity_.CaPem());
  // Rebuilds the bytes the digest covers. The 8 bytes at field_offset hold the table's offset and
  // size, which are known only after signing, so they are cut out along with the table itself.
  WriteFile(work / "signed-bytes", bytes.substr(0, directory.field_offset) +
                                       bytes.substr(directory.field_offset + 8, directory.table_offset - directory.field_offset - 8));
  // The purpose is widened to any because openssl otherwise expects an e-mail signing certificate.
  // The verified content goes to a file of its own for the next step.
  const Tool cms = RunTool({"/usr/bin/openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", (work / "sig.der").string(),
                        "-CAfile", (work / "ca.pem").string(), "-purpose", "any", "-out", (work / "content").string()});
  ASSERT_EQ(cms.exit_code, 0);
  const Tool parsed = RunTool({"/usr/bin/openssl", "asn1parse", "-inform", "DER", "-in", (work / "content").string()});
  const Tool digest = RunTool({"/usr/bin/openssl", "dgst", "-sha256", "-r", (work / "signed-bytes").string()});
  // With -r the digest comes first on the line: 32 bytes printed as 64 hex digits.
  std::string hex = digest.output.substr(0, 64);
  // asn1parse prints its hex dump in capitals, while dgst uses small letters.
  for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(parsed.output.find("sha256"), std::string::npos) << parsed.output;
  EXPECT_NE(parsed.output.find("[HEX DUMP]:" + hex), std::string::npos) << parsed.output << hex;
}

TEST_F(CodeSignTest, AppendedBlockKeepsTheSignatureValid) {
  const std::wstring program = Copy(L"unstamped.exe");
  identity_.Sign(Host(program));
  // Stamping comes after signing: the configuration goes into a copy of the signed file, and the
  // signature has to hold without being made again.
  fixtures::StampInstaller(Host(program), Host(L"C:\\Users\\Public\\Downloads\\stamped.exe"),
                           fixtures::ConfigBlockOptions{R"({"channel_id":2700})"});
  EXPECT_EQ(Verify(L"C:\\Users\\Public\\Downloads\\stamped.exe"), 0);
  const std::string bytes = ReadFile(Host(L"C:\\Users\\Public\\Downloads\\stamped.exe"));
  EXPECT_EQ(bytes.substr(bytes.size() - 40, 2), "\xF4\x0E");

  // Bytes added without growing the table, or a changed byte, break it.
  WriteFile(Host(L"C:\\Users\\Public\\Downloads\\appended.exe"), bytes + "tail");
  // The table no longer reaches the end of the file, so the file counts as unsigned rather than as
  // altered.
  EXPECT_EQ(Verify(L"C:\\Users\\Public\\Downloads\\appended.exe"), TRUST_E_NOSIGNATURE);
  std::string changed = bytes;
  // One flipped bit in the signed part leaves size and table intact, so the signature is found and
  // fails on the digest.
  changed[1000] = static_cast<char>(changed[1000] ^ 1);
  WriteFile(Host(L"C:\\Users\\Public\\Downloads\\changed.exe"), changed);
  EXPECT_EQ(Verify(L"C:\\Users\\Public\\Downloads\\changed.exe"), TRUST_E_BAD_DIGEST);
}

// A copy without debug information (as the demo hands the installer out) loses the table but not
// the record; signed again, it verifies and keeps its smaller size.
TEST_F(CodeSignTest, AStrippedCopySignedAgainVerifies) {
  const std::wstring program = Copy(L"full.exe");
  identity_.Sign(Host(program));
  const fs::path stripped = Host(L"C:\\Users\\Public\\Downloads\\stripped.exe");
  // Strip writes to a second file, which keeps the full copy for the size comparison at the end.
  ASSERT_EQ(RunTool({"/usr/bin/strip", "-o", stripped.string(), Host(program).string()}).exit_code, 0);
  // Measured before signing, so that the limit below bounds what the new signature adds, at most
  // 64 KiB.
  const auto stripped_size = fs::file_size(stripped);
  identity_.Sign(stripped);
  EXPECT_EQ(Verify(L"C:\\Users\\Public\\Downloads\\stripped.exe"), 0);
  EXPECT_LT(fs::file_size(stripped), stripped_size + 64 * 1024);
  EXPECT_LT(fs::file_size(stripped), fs::file_size(Host(program)));
}

TEST_F(CodeSignTest, RefusedFiles) {
  // Its CA is never added to the root, so only the trust step can fail.
  const fixtures::SigningIdentity stranger("Unknown CA", "Unknown Signer");
  const fixtures::SigningIdentity tls_only("Corvane Test CA 2", "Not For Code", false);
  // This CA is trusted on purpose: otherwise the untrusted root would be reported and hide the
  // wrong usage of the certificate.
  tls_only.TrustInSystemRoot();
  const std::wstring unsigned_copy = Copy(L"unsigned.exe");
  stranger.Sign(Host(Copy(L"stranger.exe")));
  tls_only.Sign(Host(Copy(L"tls.exe")));
  WriteFile(Host(L"C:\\Users\\Public\\Downloads\\text.exe"), "not a program");

  // Each kind of refusal has its own code, so a caller can tell an unsigned program from one with
  // an unknown root, a certificate for another use, a file that is no program and a missing file.
  EXPECT_EQ(Verify(unsigned_copy), TRUST_E_NOSIGNATURE);
  EXPECT_EQ(Verify(L"C:\\Users\\Public\\Downloads\\stranger.exe"), CERT_E_UNTRUSTEDROOT);
  EXPECT_EQ(Verify(L"C:\\Users\\Public\\Downloads\\tls.exe"), CERT_E_WRONG_USAGE);
  EXPECT_EQ(Verify(L"C:\\Users\\Public\\Downloads\\text.exe"), TRUST_E_SUBJECT_FORM_UNKNOWN);
  EXPECT_EQ(Verify(L"C:\\Users\\Public\\Downloads\\missing.exe"), CRYPT_E_FILE_ERROR);
}

TEST_F(CodeSignTest, OtherSignerOfTheSameCaIsValidButNotTheSameSigner) {
  // Issued by the CA of identity_, which SetUp already trusts, so no further trust is needed.
  const fixtures::SigningIdentity colleague(identity_, "Another Signer");
  const std::wstring ours = Copy(L"ours.exe"), theirs = Copy(L"theirs.exe");
  identity_.Sign(Host(ours));
  colleague.Sign(Host(theirs));
  identity_.Sign(Host(theirs));  // re-signing replaces the signature
  // The last signature counts: after three rounds only the colleague's certificate may be found.
  colleague.Sign(Host(theirs));
  std::string our_signer, their_signer;
  ASSERT_EQ(Verify(ours, &our_signer), 0);
  ASSERT_EQ(Verify(theirs, &their_signer), 0);
  // Both files verify, so a zero result alone does not tell who signed. A caller that wants the
  // same signer has to compare certificates as well.
  EXPECT_NE(our_signer, their_signer);
  EXPECT_EQ(their_signer, colleague.SignerDer());
}

TEST_F(CodeSignTest, BuiltInstallerIsSignedByTheBuildIdentity) {
  const auto build = fixtures::BuildSigningIdentity();
  // The build signs with a different identity from the fixture's, so its CA must be trusted in
  // this root too.
  build.TrustInSystemRoot();
  std::string signer;
  // The built file is checked where it lies, through its host path turned into a Windows path, not
  // through a copy.
  EXPECT_EQ(Verify(platform::WindowsPath(fixtures::BuildDir() / "installer/CorvaneInstaller.exe"), &signer), 0);
  EXPECT_EQ(signer, build.SignerDer());
}

}  // namespace
