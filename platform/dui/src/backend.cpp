#include "backend.h"

#include <cstdlib>
#include <mutex>

#include "window_table.h"

namespace DuiLib {
namespace {

struct Choice {
  std::mutex mutex;
  std::unique_ptr<Backend> backend;
};

Choice& TheChoice() {
  static Choice choice;
  return choice;
}

std::unique_ptr<Backend> DefaultBackend() {
  const char* wanted = std::getenv("DUI_BACKEND");
  if (wanted && std::string(wanted) == "headless") return MakeHeadlessBackend();
  const char* display = std::getenv("DISPLAY");
  if ((wanted && std::string(wanted) == "x11") || (display && *display)) {
    if (auto x11 = MakeX11Backend({})) return x11;
  }
  return MakeHeadlessBackend();
}

}  // namespace

Backend& Backend::Current() {
  auto& choice = TheChoice();
  std::lock_guard lock(choice.mutex);
  if (!choice.backend) choice.backend = DefaultBackend();
  return *choice.backend;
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

BackendKind CurrentBackendKind() { return Backend::Current().Kind(); }

}  // namespace DuiLib
