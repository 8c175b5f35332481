// Images the window shows from files outside the skin (downloaded pictures and icons): PNG and
// JPEG decode and draw; damaged, cut-short, foreign, oversized and over-large images do not
// decode, without reading or allocating what their headers claim.
#include <gtest/gtest.h>

#include <cairo.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dui/dui.h"
#include "dui/headless_driver.h"
#include "fixtures/scratch_root.h"
#include "png_bytes.h"
#include "skin_window.h"
#include "win32/system_root.h"

namespace {

// Paints the whole surface one red with the given alpha and encodes it through the shared helper
// in dui_test, which has the same name and so is called qualified.
std::string PngBytes(int width, int height, double alpha) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 1, 0, 0, alpha);
  cairo_paint(cr);
  cairo_destroy(cr);
  const std::string bytes = dui_test::PngBytes(surface);
  cairo_surface_destroy(surface);
  return bytes;
}

std::string JpegBytes(int width, int height) {
  // The cast comes before the multiplication so the product is computed as size_t, not int. The
  // bytes start at zero, so setting each third one gives pure blue.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < pixels.size(); i += 3) pixels[i + 2] = 255;  // RGB blue
  tjhandle encoder = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0 the library allocates the output itself, which is why it must go
  // back through tjFree after the copy. Pitch 0 means rows without padding.
  tjCompress2(encoder, pixels.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_444, 90, 0);
  std::string bytes(reinterpret_cast<char*>(jpeg), size);
  tjFree(jpeg);
  tjDestroy(encoder);
  return bytes;
}

// The PNG with the width in its header replaced (and the header's checksum made right).
std::string WithPngWidth(std::string png, std::uint32_t width) {
  // Offset 16 follows the 8-byte signature, the chunk length and the chunk type. PNG numbers are
  // big-endian: 100000 is 0x000186A0 and is stored as 00 01 86 A0.
  for (int i = 0; i < 4; ++i) png[16 + i] = static_cast<char>((width >> (24 - 8 * i)) & 0xFF);
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);  // "IHDR" and its 13 bytes
  // The checksum sits right behind the bytes it covers, at 12 + 17 = 29. With a stale one the
  // image could be refused for its checksum and the width would go untested.
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
  return png;
}

class ImageTest : public fixtures::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(dui_test::LoadSkin()); }

  std::wstring Put(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Writing the same name again replaces the contents.
    std::ofstream(root_.Path() / "drives" / "C" / name, std::ios::binary) << bytes;
    return L"C:\\" + std::wstring(name.begin(), name.end());
  }

  DuiLib::HeadlessDriver driver_;
};

TEST_F(ImageTest, PngAndJpegFilesDrawOnAControl) {
  const auto jpeg = Put("carousel.jpg", JpegBytes(40, 30));
  const auto png = Put("icon.png", PngBytes(16, 16, 0.5));
  EXPECT_EQ(DuiLib::CPaintManagerUI::GetImageSize(jpeg)->cx, 40);
  EXPECT_EQ(DuiLib::CPaintManagerUI::GetImageSize(jpeg)->cy, 30);
  EXPECT_EQ(DuiLib::CPaintManagerUI::GetImageSize(png)->cx, 16);

  dui_test::SkinWindow window(L"corvane_install", L"corvan_install_ui.xml");
  ASSERT_NE(window.CreateWindowed(), nullptr);
  window.FindControl(L"display_card")->SetBkImage(jpeg);
  window.FindControl(L"app_label")->SetBkImage(png);
  window.FindControl(L"main_logo_card")->SetVisible(false);
  window.FindControl(L"app_logo_card")->SetVisible(true);
  const auto frame = window.PaintManager().Render();
  // Frames are stored row by row without padding, so a pixel's index is y * width + x.
  const auto pixel = [&](int x, int y) { return frame.pixels[static_cast<std::size_t>(y * frame.width + x)]; };
  const std::uint32_t carousel = pixel(100, 200);
  // JPEG is lossy, so the blue is checked with a margin instead of for exact values.
  EXPECT_LT((carousel >> 16) & 0xFF, 16u);
  EXPECT_GT(carousel & 0xFF, 240u) << "JPEG blue";
  const auto icon = driver_.Query(window, L"app_label")->pos;
  const std::uint32_t over = pixel((icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2);
  // Red at half alpha adds about 128 of 255 whatever lies below, so the limit of 120 leaves some
  // room for rounding.
  EXPECT_GT((over >> 16) & 0xFF, 120u) << "half-transparent red over the card";
}

TEST_F(ImageTest, UnusableImagesDoNotDecode) {
  const std::string png = PngBytes(4, 4, 1.0);
  const std::string jpeg = JpegBytes(32, 32);
  // The GIF text contains zero bytes, so its length of 14 is passed explicitly. The oversize file
  // is a good PNG with 16 MiB of zeros behind it, so only its size can get it refused.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut.png", png.substr(0, png.size() / 2)},
      {"cut.jpg", jpeg.substr(0, jpeg.size() / 2)},
      {"no_header.png", png.substr(0, 8) + std::string(64, 'x')},
      {"gif.png", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14)},
      {"text.jpg", "<html>not found</html>"},
      {"empty.png", ""},
      {"claims_huge.png", WithPngWidth(png, 100000)},
      {"too_wide.png", PngBytes(8193, 1, 1.0)},
      {"oversize.png", png + std::string(16 * 1024 * 1024, '\0')},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(DuiLib::CPaintManagerUI::GetImageSize(Put(c.name, c.bytes)).has_value()) << c.name;
  }
  // A file that decodes later (a download that finished) is read again.
  const auto late = Put("late.png", "");
  // This failed read must not be remembered for the path, or the second read below would fail too.
  EXPECT_FALSE(DuiLib::CPaintManagerUI::GetImageSize(late).has_value());
  Put("late.png", png);
  EXPECT_TRUE(DuiLib::CPaintManagerUI::GetImageSize(late).has_value());
}

}  // namespace
