// CPaintManagerUI: the kit's per-window manager. It owns the window's control tree, its fonts
// and the window attributes of the layout (size, caption strip, round corners, shadow), routes
// mouse messages to controls, runs control timers, delivers notifications to the registered
// listeners and renders the window with cairo and pango.
// Its static part holds the process-wide skin: the zip handed over at start-up (copied), the
// resource folder, and the images decoded from them (shared, guarded by a lock).
// Per-window operations: the window's UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dui/control.h"
#include "dui/dialog_builder_callback.h"
#include "dui/message_filter.h"
#include "dui/query_control_text.h"
#include "dui/notify.h"

namespace DuiLib {

// Where skin files are read: the resource folder, or the zip handed over (from a file or held
// in memory). Until one is chosen, a zip that was handed over wins over the folder.
enum UILIB_RESOURCETYPE { UILIB_FILE = 1, UILIB_ZIP = 2, UILIB_ZIPRESOURCE = 4 };

struct FontInfo {
  std::wstring family;
  int size = 12;  // pixels
  bool bold = false;
};

// One rendered frame: premultiplied ARGB32 pixels, row after row.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

class CPaintManagerUI final {
 public:
  // Process-wide skin.
  static void SetInstance(HINSTANCE instance);
  static HINSTANCE GetInstance();
  static void SetResourcePath(std::wstring path);
  static std::wstring GetResourcePath();
  static void SetResourceType(UILIB_RESOURCETYPE type);
  // Takes a copy of a skin zip; false (nothing changes) when it is not a readable zip.
  static bool SetResourceZip(const void* data, std::size_t size, const wchar_t* password = nullptr);
  // Bytes of a skin file: from the zip when one was handed over, else from the resource folder.
  static bool LoadSkinFile(std::wstring_view name, std::string& bytes);
  // Size of an image as a control would draw it (a skin name or an absolute path; PNG or JPEG);
  // nothing when it cannot be read or decoded, so the caller can keep a skin image instead.
  static std::optional<SIZE> GetImageSize(std::wstring_view image);

  CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;
  ~CPaintManagerUI();

  void Init(HWND hwnd);
  HWND GetPaintWindow() const { return hwnd_; }

  // Takes ownership of the tree's root.
  void AttachDialog(CControlUI* root);
  CControlUI* GetRoot() const { return root_.get(); }
  CControlUI* FindControl(std::wstring_view name) const;
  template <typename T>
  T* FindControl(std::wstring_view name) const {
    return dynamic_cast<T*>(FindControl(name));
  }
  CControlUI* FindControl(POINT point) const;

  // Window attributes from the layout.
  SIZE GetInitSize() const { return init_size_; }
  void SetInitSize(int cx, int cy);
  SIZE GetMaxInfo() const { return max_info_; }
  void SetMaxInfo(int cx, int cy);
  RECT GetCaptionRect() const { return caption_; }
  void SetCaptionRect(RECT caption);
  SIZE GetRoundCorner() const { return round_corner_; }
  void SetRoundCorner(int cx, int cy);
  int GetShadowSize() const { return shadow_size_; }
  DWORD GetShadowColor() const { return shadow_color_; }
  void SetShadow(int size, DWORD argb);
  bool IsLayered() const { return layered_; }
  void SetLayered(bool layered) { layered_ = layered; }

  void AddFont(int id, FontInfo font, bool is_default);
  // The font of an index; the default font for -1 or an unknown index.
  FontInfo GetFont(int id) const;

  // Notifications and filters; the kit does not own the listeners.
  void AddNotifier(INotifyUI* notifier);
  void RemoveNotifier(INotifyUI* notifier);
  void AddMessageFilter(IMessageFilterUI* filter);
  void RemoveMessageFilter(IMessageFilterUI* filter);
  void SendNotify(CControlUI* control, std::wstring_view type, WPARAM wParam = 0, LPARAM lParam = 0);

  // Control timers: "timer" notifications to the control every elapse ms until killed.
  bool SetTimer(CControlUI* control, UINT timer_id, UINT elapse);
  bool KillTimer(CControlUI* control, UINT timer_id);
  void KillTimers(CControlUI* control);

  // Runs the message filters, then the kit's handling of mouse, timer and paint messages.
  bool MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  // Layout and drawing.
  void NeedUpdate();
  void Invalidate();
  // Lays the tree out again when something changed since the last layout.
  void UpdateLayout();
  SIZE GetClientSize() const { return client_size_; }
  void SetClientSize(int cx, int cy);
  Frame Render();
  // The window's current look as a PNG file.
  bool RenderToPng(const std::filesystem::path& file);

 private:
  struct TimerEntry;
  void OnMouseMove(POINT point);
  void OnMouseLeave();
  void OnButtonDown(POINT point);
  void OnButtonUp(POINT point);
  void OnTimer(UINT_PTR window_timer_id);
  void Present();

  HWND hwnd_ = nullptr;
  std::unique_ptr<CControlUI> root_;
  SIZE init_size_{0, 0};
  SIZE max_info_{0, 0};
  SIZE client_size_{0, 0};
  RECT caption_{0, 0, 0, 0};
  SIZE round_corner_{0, 0};
  int shadow_size_ = 0;
  DWORD shadow_color_ = 0;
  bool layered_ = false;
  std::vector<std::pair<int, FontInfo>> fonts_;
  FontInfo default_font_{L"微软雅黑", 12, false};
  std::vector<INotifyUI*> notifiers_;
  std::vector<IMessageFilterUI*> filters_;
  std::vector<TimerEntry> timers_;
  UINT_PTR next_timer_id_ = 1;
  CControlUI* hot_ = nullptr;
  CControlUI* pushed_ = nullptr;
  bool needs_layout_ = true;
  bool paint_pending_ = false;
};

}  // namespace DuiLib
