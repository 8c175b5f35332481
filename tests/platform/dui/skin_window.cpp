/*
 * Gives the window tests a window that records what reaches it and the means to compare its
 * picture with a stored one. Notifications are noted under a mutex before the test's callback and
 * the base class see them, so another thread can poll them while the window runs. A private
 * message renders on the window's own thread and leaves the frame in a member. For references,
 * both PNG files are read into frames of one pixel format and the share of differing pixels
 * decides.
 */
#include "skin_window.h"

#include <cairo.h>

#include <cstdlib>

#include "dui/option.h"
#include "win32/resources_embed.h"

namespace dui_test {
namespace {

// Before any text is laid out: the tests render with the fonts of fonts.conf only.
[[maybe_unused]] const bool fonts_pinned = [] {
  // This runs during static initialisation, before main, because fontconfig reads the variable
  // when it loads its configuration. The last argument replaces a value already in the
  // environment.
  setenv("FONTCONFIG_FILE", DUI_TEST_FONTS_CONF, 1);
  return true;
}();

}  // namespace

HWND SkinWindow::CreateWindowed(HWND parent, int cx, int cy) {
  return Create(parent, L"Halvex Kio", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0,
                CW_USEDEFAULT, CW_USEDEFAULT, cx, cy);
}

std::vector<Note> SkinWindow::Notes() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can walk it while the window's thread adds
  // more.
  return notes_;
}

int SkinWindow::CountNotes(std::wstring_view type, std::wstring_view sender) const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const auto& note : notes_) {
    if (note.type == type && note.sender == sender) ++count;
  }
  return count;
}

void SkinWindow::DispatchNotify(DuiLib::TNotifyUI& msg) {
  Note note{msg.sType, msg.pSender ? msg.pSender->GetName() : L"", msg.wParam, false};
  // The state is read before the callback and the base class run, since either could change it.
  if (auto* option = dynamic_cast<DuiLib::COptionUI*>(msg.pSender)) note.sender_selected = option->IsSelected();
  {
    std::lock_guard lock(mutex_);
    notes_.push_back(note);
  }
  // The lock is released by now. The mutex is not recursive, so a callback that calls Notes or
  // CountNotes would otherwise deadlock.
  if (on_notify) on_notify(msg);
  WindowImplBase::DispatchNotify(msg);
}

LRESULT SkinWindow::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
  ++close_requests;
  // TRUE ends the handling here and the window stays; FALSE passes the close on. The request is
  // counted in both cases, so a test can wait for a refused one.
  handled = refuse_close ? TRUE : FALSE;
  return 0;
}

LRESULT SkinWindow::RouteCustomMessage(UINT message, WPARAM wParam, LPARAM, BOOL& handled) {
  if (message == kRenderMessage) {
    // SendMessageW returns only after this has run, so the sender can then read the frame and the
    // option's position.
    last_frame = m_pm.Render();
    if (auto* option = FindControl(L"authorize_option")) last_pos_of_authorize = option->GetPos();
  } else {
    custom_messages.emplace_back(message, wParam);
    custom_thread = GetCurrentThreadId();
  }
  handled = TRUE;
  return 0;
}

bool LoadSkin() {
  const auto blob = platform::resources::Find(L"ZIPRES", 102);
  // A missing resource gives false without calling the kit.
  return blob.data && DuiLib::CPaintManagerUI::SetResourceZip(blob.data, blob.size);
}

void HideTags(SkinWindow& window) {
  window.FindControl(L"title_tag_label")->SetVisible(false);
  window.FindControl(L"main_logo_tag_label")->SetVisible(false);
}

double DifferingPixels(const DuiLib::Frame& a, const DuiLib::Frame& b) {
  // Two empty frames also count as fully different, so a picture that failed to load cannot pass
  // as a match.
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 1.0;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    // Only the three colour channels are compared, not the top byte, alpha. A difference of 24 is
    // tolerated and 25 counts; the break keeps a pixel from being counted more than once.
    for (int shift : {0, 8, 16}) {
      const int x = static_cast<int>((a.pixels[i] >> shift) & 0xFF);
      const int y = static_cast<int>((b.pixels[i] >> shift) & 0xFF);
      if (std::abs(x - y) > 24) {
        ++differing;
        break;
      }
    }
  }
  return static_cast<double>(differing) / static_cast<double>(a.pixels.size());
}

DuiLib::Frame ReadPng(const std::filesystem::path& file) {
  DuiLib::Frame frame;
  cairo_surface_t* surface = cairo_image_surface_create_from_png(file.c_str());
  // On failure cairo returns a surface in an error state instead of null, so the status is checked
  // and the surface is destroyed either way.
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    // Always ARGB32, whatever the file's own format.
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(surface),
                                                       cairo_image_surface_get_height(surface));
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixel memory is read directly.
    cairo_surface_flush(argb);
    frame.width = cairo_image_surface_get_width(argb);
    frame.height = cairo_image_surface_get_height(argb);
    const int stride = cairo_image_surface_get_stride(argb);
    const unsigned char* data = cairo_image_surface_get_data(argb);
    for (int row = 0; row < frame.height; ++row) {
      // The stride is in bytes and may exceed width * 4, so rows are copied one at a time to leave
      // out padding.
      const auto* line = reinterpret_cast<const std::uint32_t*>(data + row * stride);
      frame.pixels.insert(frame.pixels.end(), line, line + frame.width);
    }
    cairo_surface_destroy(argb);
  }
  cairo_surface_destroy(surface);
  return frame;
}

::testing::AssertionResult MatchesReference(const std::filesystem::path& rendered, const std::string& name) {
  const auto reference = std::filesystem::path(DUI_REFERENCE_DIR) / (name + ".png");
  if (std::getenv("DUI_UPDATE_REFERENCES")) {
    std::filesystem::copy_file(rendered, reference, std::filesystem::copy_options::overwrite_existing);
  }
  const auto expected = ReadPng(reference);
  if (expected.width == 0) return ::testing::AssertionFailure() << "no reference render " << reference;
  const double differing = DifferingPixels(ReadPng(rendered), expected);
  // At 664 by 480, or 318720 pixels, up to 1593 may differ.
  if (differing < 0.005) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << ": " << differing * 100 << "% of the pixels differ from " << reference;
}

}  // namespace dui_test
