// Test support for the window kit: a skinned window of any class and layout that records what
// the kit tells it (notifications with the sender's state at that moment, close requests,
// private messages), the skin loaded from the test's embedded resource, the pinned fonts, and
// a comparison of rendered frames.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dui/dui.h"

namespace dui_test {

struct Note {
  std::wstring type;
  std::wstring sender;
  WPARAM wParam = 0;
  bool sender_selected = false;  // an option's state when the notification arrived
};

class SkinWindow final : public DuiLib::WindowImplBase {
 public:
  // Private message that makes the window render itself into `last_frame` (any thread, with
  // SendMessageW).
  static constexpr UINT kRenderMessage = WM_USER + 100;

  SkinWindow(std::wstring class_name, std::wstring skin) : class_name_(std::move(class_name)), skin_(std::move(skin)) {}

  HWND CreateWindowed(HWND parent = nullptr, int cx = 0, int cy = 0);

  std::vector<Note> Notes() const;
  int CountNotes(std::wstring_view type, std::wstring_view sender) const;

  std::function<void(DuiLib::TNotifyUI&)> on_notify;
  std::atomic<bool> refuse_close{false};
  std::atomic<int> close_requests{0};
  std::vector<std::pair<UINT, WPARAM>> custom_messages;
  DWORD custom_thread = 0;
  DuiLib::Frame last_frame;
  RECT last_pos_of_authorize{0, 0, 0, 0};

 protected:
  std::wstring_view ClassName() const override { return class_name_; }
  std::wstring SkinFile() override { return skin_; }
  void DispatchNotify(DuiLib::TNotifyUI& msg) override;
  LRESULT OnClose(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  LRESULT RouteCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override;

 private:
  std::wstring class_name_;
  std::wstring skin_;
  mutable std::mutex mutex_;
  std::vector<Note> notes_;
};

// Hands the skin embedded in the test (resource "ZIPRES" 102) to the kit, as start-up does.
bool LoadSkin();

// Shows the install window as the install window's initialisation leaves it.
void HideTags(SkinWindow& window);

// Fraction of pixels whose colour differs by more than a small amount, comparing the colour
// of each frame over black; 1.0 when the sizes differ.
double DifferingPixels(const DuiLib::Frame& a, const DuiLib::Frame& b);
// A PNG as a frame (empty when it cannot be read).
DuiLib::Frame ReadPng(const std::filesystem::path& file);
// Whether a rendered PNG matches reference/<name>.png (under 0.5% of the pixels differ);
// DUI_UPDATE_REFERENCES=1 first rewrites the reference from the render.
::testing::AssertionResult MatchesReference(const std::filesystem::path& rendered, const std::string& name);

}  // namespace dui_test
