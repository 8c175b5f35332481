// A window of another process for the window tests: makes one headless window of the class
// named on the command line (laid out from the message box layout), prints "ready" and keeps
// it until its standard input ends.
#include <cstdio>
#include <iostream>
#include <string>

#include "dui/dui.h"
#include "win32/resources_embed.h"
#include "win32/wide.h"

namespace {

class PeerWindow final : public DuiLib::WindowImplBase {
 public:
  explicit PeerWindow(std::wstring class_name) : class_name_(std::move(class_name)) {}

 protected:
  std::wstring_view ClassName() const override { return class_name_; }
  std::wstring SkinFile() override { return L"corvan_install_messagebox.xml"; }

 private:
  std::wstring class_name_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  DuiLib::SelectBackend(DuiLib::BackendKind::kHeadless);
  const auto skin = platform::resources::Find(L"ZIPRES", 102);
  if (!skin.data || !DuiLib::CPaintManagerUI::SetResourceZip(skin.data, skin.size)) return 3;
  PeerWindow window(platform::Utf8ToWide(argv[1]));
  if (!window.Create(nullptr, L"peer", WS_POPUP, 0)) return 4;
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
