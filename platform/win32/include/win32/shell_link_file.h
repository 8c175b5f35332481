// Writer of ".lnk" files in the Shell Link Binary File Format (the open MS-SHLLINK format), so
// that the shell and other tools read them: the header with the target's attributes, times and
// size; the link information with the target's volume and local path; the description,
// working folder, arguments and icon location as Unicode strings; and, when given, the app user
// model id in a property store block. The file is written to a temporary name and renamed into
// place. For the shell link object and the toast kit. Stateless; any thread.
#pragma once

#include <string>

#include "win32/base.h"

namespace platform::shell {

struct ShellLinkSpec {
  std::wstring target;  // a Windows path
  std::wstring arguments;
  std::wstring description;
  std::wstring working_directory;
  std::wstring icon_location;
  int icon_index = 0;
  std::wstring app_user_model_id;
};

// S_OK, E_INVALIDARG for a text too long for the format, or the HRESULT of the file error.
HRESULT WriteShellLinkFile(const std::wstring& link_path, const ShellLinkSpec& spec);

}  // namespace platform::shell
