#include "backend.h"

#include <cstdlib>
#include <mutex>

#include "dui/window_wnd.h"
#include "window_table.h"

namespace DuiLib {
namespace {

struct Choice {
  std::mutex mutex;
  std::unique_ptr<Backend> backend;
  bool tried = false;    // the default was looked for once
  std::wstring failure;  // why no default could be had
};

Choice& TheChoice() {
  static Choice choice;
  return choice;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Headless only when asked for: a program that shows windows to a user must not end up in a
// test driver nobody clicks.
std::unique_ptr<Backend> DefaultBackend(std::wstring& failure) {
  const char* wanted = std::getenv("DUI_BACKEND");
  if (wanted && std::string(wanted) == "headless") return MakeHeadlessBackend();
  const char* display = std::getenv("DISPLAY");
  if (!(display && *display) && !(wanted && std::string(wanted) == "x11")) {
    failure = L"no display: DISPLAY is not set";
    return nullptr;
  }
  if (auto x11 = MakeX11Backend({})) return x11;
  failure = L"no display: cannot open the X display \"" + Wide(display ? display : "") + L"\"";
  return nullptr;
}

}  // namespace

Backend* Backend::Current() {
  auto& choice = TheChoice();
  std::lock_guard lock(choice.mutex);
  if (!choice.backend && !choice.tried) {
    choice.tried = true;
    choice.backend = DefaultBackend(choice.failure);
  }
  if (!choice.backend) SetLastErrorText(choice.failure);
  return choice.backend.get();
}

bool SelectBackend(BackendKind kind, const std::string& display) {
  auto& choice = TheChoice();
  std::lock_guard lock(choice.mutex);
  if (choice.backend && choice.backend->Kind() == kind && kind == BackendKind::kHeadless) return true;
  if (WindowTable::Get().Count() > 0) return false;
  std::unique_ptr<Backend> backend = kind == BackendKind::kX11 ? MakeX11Backend(display) : MakeHeadlessBackend();
  if (!backend) return false;
  choice.backend = std::move(backend);
  return true;
}

}  // namespace DuiLib
