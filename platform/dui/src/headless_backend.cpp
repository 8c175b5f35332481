// The headless backend: windows without a native side. Frames are rendered on request (the
// test driver's PNG), so presenting does nothing.
#include "backend.h"

namespace DuiLib {
namespace {

class HeadlessWindow final : public BackendWindow {
 public:
  void SetTitle(const std::wstring&) override {}
  void SetIcon(const Frame&) override {}
  void Show(bool) override {}
  void Minimize() override {}
  void MoveResize(RECT) override {}
  void Raise() override {}
  void BeginMove(POINT) override {}
  void Present(Frame) override {}
  unsigned long NativeId() const override { return 0; }
};

class HeadlessBackend final : public Backend {
 public:
  BackendKind Kind() const override { return BackendKind::kHeadless; }
  std::unique_ptr<BackendWindow> CreateNativeWindow(HWND, const std::wstring&, const std::wstring&, RECT) override {
    return std::make_unique<HeadlessWindow>();
  }
  // A common desktop size, so centring gives the same positions in every run.
  SIZE ScreenSize() const override { return SIZE{1920, 1080}; }
};

}  // namespace

std::unique_ptr<Backend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace DuiLib
