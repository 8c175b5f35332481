// Shell links: the object writes ".lnk" files that lnkinfo reads back (target, volume, strings,
// app user model id); COM's rules for creating it; change notices in the journal.
#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "fixtures/child_process.h"
#include "fixtures/scratch_root.h"
#include "win32/journal.h"
#include "win32/shell_link_file.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;

// The target of the links; SetUp puts a file of known size at this path.
const std::wstring kLauncher = L"C:\\Program Files\\Halvex\\Corvane\\Application\\CorvaneLauncher.exe";

// What lnkinfo prints for the link at a Windows path.
std::string LnkInfo(const std::wstring& link) {
  // The UTF-8 locale lets lnkinfo print non-ASCII strings in the form the tests search for.
  fixtures::ChildProcess child({"/usr/bin/env", "LC_ALL=C.UTF-8", "/usr/bin/lnkinfo", platform::HostPath(link)->string()});
  child.CloseInput();
  // Output is drained before the wait, as a child blocked on a full pipe would never exit.
  std::string output = child.ReadToEnd();
  EXPECT_EQ(child.Wait(30000), 0) << output;
  return output;
}

// Gives each test an initialised COM apartment and an existing link target. WriteLink covers the
// whole path from creating the object to saving it, so tests only look at its HRESULT and at the
// file.
class ShellLinkTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    // S_OK, not S_FALSE, shows that this is the thread's first initialisation, so the single
    // CoUninitialize in TearDown really ends it.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    const auto launcher = *platform::HostPath(kLauncher);
    fs::create_directories(launcher.parent_path());
    // The 12345 bytes reappear as the file size in lnkinfo's output.
    std::ofstream(launcher, std::ios::binary) << std::string(12345, 'x');
  }
  void TearDown() override { CoUninitialize(); }

  // Writes a link the way the installer's shortcut writer does; the HRESULT of Save.
  HRESULT WriteLink(const std::wstring& path, const std::wstring& arguments, const std::wstring& description,
                    const std::wstring& icon) {
    IShellLinkW* link = nullptr;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      reinterpret_cast<void**>(&link));
    if (FAILED(result)) return result;
    link->SetPath(kLauncher.c_str());
    // The description is set even when empty, unlike arguments and icon; an empty one must leave
    // no description in the file.
    link->SetDescription(description.c_str());
    if (!arguments.empty()) link->SetArguments(arguments.c_str());
    if (!icon.empty()) link->SetIconLocation(icon.c_str(), 0);
    IPersistFile* file = nullptr;
    // Saving belongs to another interface of the same object. QueryInterface adds a reference, so
    // file and link are each released once, and link also when the query fails.
    result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(result)) {
      result = file->Save(path.c_str(), TRUE);
      file->Release();
    }
    link->Release();
    return result;
  }
};

TEST_F(ShellLinkTest, LnkinfoReadsWhatTheObjectSaved) {
  wchar_t desktop[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOP, TRUE));
  const std::wstring link = std::wstring(desktop) + L"\\Halvex Kio-畅玩手机软件游戏.lnk";
  const std::wstring arguments = L"--from \"2\" --launch-proc-name \"CorvaneStore.exe\" ";
  // Saved with other arguments first, so that the later checks show a full overwrite. The count of
  // one directory entry at the end shows that no second or temporary file is left on the desktop.
  ASSERT_EQ(WriteLink(link, L"an old link", L"", L""), S_OK);
  ASSERT_EQ(WriteLink(link, arguments, L"", L""), S_OK);  // replaces the first

  const std::string info = LnkInfo(link);
  EXPECT_NE(info.find("Local path\t\t\t: C:\\Program Files\\Halvex\\Corvane\\Application\\CorvaneLauncher.exe\n"),
            std::string::npos) << info;
  // The blank before the line end belongs to the arguments and must survive the round trip.
  EXPECT_NE(info.find("Command line arguments\t\t: --from \"2\" --launch-proc-name \"CorvaneStore.exe\" \n"),
            std::string::npos) << info;
  EXPECT_NE(info.find("File size\t\t\t: 12345 bytes"), std::string::npos) << info;
  EXPECT_NE(info.find("Drive type\t\t\t: Fixed"), std::string::npos) << info;
  EXPECT_EQ(info.find("Description"), std::string::npos) << info;
  EXPECT_EQ(std::distance(fs::directory_iterator(platform::HostPath(desktop)->string()), fs::directory_iterator{}), 1);
}

TEST_F(ShellLinkTest, StringsAndAppUserModelIdReachTheFile) {
  ASSERT_EQ(WriteLink(L"C:\\Users\\Public\\with strings.lnk", L"/x", L"描述 text", L"C:\\icons\\apk.ico"), S_OK);
  const std::string info = LnkInfo(L"C:\\Users\\Public\\with strings.lnk");
  EXPECT_NE(info.find("Description\t\t\t: 描述 text\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Icon location\t\t\t: C:\\icons\\apk.ico\n"), std::string::npos) << info;

  // lnkinfo accepts the extra data but does not print it: the property store block is read
  // here by hand, from the format's tables.
  platform::shell::ShellLinkSpec spec;
  // Writes through the file writer directly, since WriteLink has no way to pass an app user model
  // id.
  spec.target = kLauncher;
  spec.app_user_model_id = L"Kio.App";
  ASSERT_EQ(platform::shell::WriteShellLinkFile(L"C:\\Users\\Public\\toast.lnk", spec), S_OK);
  // Called only for its check that lnkinfo exits with 0 on a file with the extra block.
  LnkInfo(L"C:\\Users\\Public\\toast.lnk");
  std::ifstream in(*platform::HostPath(L"C:\\Users\\Public\\toast.lnk"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The signature follows a 4-byte size, so stepping back 4 lands on the block's start. If it is
  // absent, the position lies past the end and substr throws.
  const std::size_t block = bytes.find(std::string("\x09\x00\x00\xA0", 4)) - 4;
  // The sizes nest. The value takes 4 + 4 + 1 + 4 + 4 + 16 = 33 (0x21) bytes, the store 4 + 4 + 16
  // + 33 + 4 = 61 (0x3D), and the block 4 + 4 + 61 + 4 = 73 (0x49). "Kio.App" counts as 8 units
  // with its terminator. Explicit lengths keep the embedded zeros, and "1SPS" is a separate
  // literal because its 1 would otherwise be read as part of the hex escape.
  const std::string expected = std::string("\x49\x00\x00\x00\x09\x00\x00\xA0", 8) +   // size, signature
                               std::string("\x3D\x00\x00\x00" "1SPS", 8) +                // storage size, version
                               "\x55\x28\x4C\x9F\x79\x9F\x39\x4B\xA8\xD0\xE1\xD4\x2D\xE1\xD5\xF3" +  // format id
                               std::string("\x21\x00\x00\x00\x05\x00\x00\x00\x00", 9) +  // value size, id 5
                               std::string("\x1F\x00\x00\x00\x08\x00\x00\x00", 8) +      // VT_LPWSTR, 8 units
                               std::string("K\0i\0o\0.\0A\0p\0p\0\0\0", 16) +
                               std::string(12, '\0');  // end of values, of the store, terminal block
  // The comparison runs to the end of the file, so nothing may follow the terminal block.
  EXPECT_EQ(bytes.substr(block), expected);
}

TEST_F(ShellLinkTest, CreationFollowsComRules) {
  IShellLinkW* link = nullptr;
  EXPECT_EQ(WriteLink(L"C:\\no such folder\\x.lnk", L"", L"", L""), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&link)), S_OK);
  // A non-null start value proves that a failed QueryInterface clears the output pointer.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(link->QueryInterface(CLSID_ShellLink, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  link->Release();

  // Takes the shell link class out of the machine's registered classes. COM is still initialised
  // here, so the error is about the class and not the apartment.
  platform::SystemRoot::Get().PatchMachine({{"com_classes_unregistered", {"{00021401-0000-0000-C000-000000000046}"}}});
  EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&link)),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
  EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&link)),
            CO_E_NOTINITIALIZED);
  // Restores the initialisation given up above, so that TearDown's CoUninitialize has a partner.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

TEST(ShellChangeNotifyTest, NoticesAreJournaled) {
  // A root of its own, as this test uses no fixture; it has to outlive the journal read below.
  fixtures::ScratchRoot root;
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH, nullptr, nullptr);
  SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW, L"C:\\x.txt", nullptr);
  const auto entries = platform::journal::Read("shell_change_notify");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["event_name"], "assoc_changed");
  // SHCNF_IDLIST is 0, so only the flush bit remains of the two flags.
  EXPECT_EQ(entries[0]["flags"], SHCNF_FLUSH);
  // A null item is left out of the entry rather than stored as an empty value.
  EXPECT_FALSE(entries[0].contains("item1"));
  EXPECT_EQ(entries[1]["event"], SHCNE_CREATE);
  EXPECT_EQ(entries[1]["item1"], "C:\\x.txt");
}

}  // namespace
