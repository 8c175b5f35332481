// The shell link class: an object with IShellLinkW and IPersistFile over one ShellLinkSpec.
#include "win32/com.h"
#include "win32/com_object.h"
#include "win32/shell_link.h"
#include "win32/shell_link_file.h"

const CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// The setters change only spec_ in memory; the disk is first touched by Save, which hands the
// whole spec to WriteShellLinkFile. Save leaves spec_ unchanged, so one object can be altered and
// saved again under another name.
class ShellLink final
    : public platform::com::Object<platform::com::Offer<IShellLinkW, IID_IShellLinkW>,
                                   platform::com::Offer<IPersistFile, IID_IPersistFile>> {
 public:
  HRESULT SetDescription(LPCWSTR description) override { return Set(spec_.description, description); }
  HRESULT SetWorkingDirectory(LPCWSTR folder) override { return Set(spec_.working_directory, folder); }
  HRESULT SetArguments(LPCWSTR arguments) override { return Set(spec_.arguments, arguments); }
  HRESULT SetIconLocation(LPCWSTR icon_path, int icon_index) override {
    spec_.icon_index = icon_index;
    return Set(spec_.icon_location, icon_path);
  }
  HRESULT SetPath(LPCWSTR target) override { return Set(spec_.target, target); }

  HRESULT Save(LPCOLESTR file_name, BOOL remember) override {
    if (!file_name || !*file_name) return E_INVALIDARG;
    return platform::shell::WriteShellLinkFile(file_name, spec_);
  }

 private:
  // Private, so code outside the class can neither delete the object directly nor place it on the
  // stack.
  ~ShellLink() = default;

  // Copies the value into the field. Null is refused and leaves the field as it was, while an
  // empty string is accepted and makes the writer leave that part out of the file.
  static HRESULT Set(std::wstring& field, LPCWSTR value) {
    if (!value) return E_INVALIDARG;
    field = value;
    return S_OK;
  }

  platform::shell::ShellLinkSpec spec_;
};

HRESULT CreateShellLink(REFIID iid, void** object) { return platform::com::CreateObject<ShellLink>(iid, object); }

// Initialised during static initialisation for its side effect: the call makes the class known
// under its CLSID before anyone asks for it.
const bool registered = platform::com::RegisterClass(CLSID_ShellLink, &CreateShellLink);

}  // namespace
