// The pictures the install window downloads into the install-resources folder of the product's
// temporary folder: the carousel pictures named by the install configuration and the icon of the
// app being installed. The configuration's app id names files and folders here only when it is
// a package name; addresses must be https, and every picture is bounded while it downloads and
// must decode, else the window keeps the skin's picture (IsPackageName, install_window.h).
// Blocking; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/http_helpers.h"

// The largest picture taken, enforced while the bytes arrive.
inline constexpr std::uint64_t kMaxImageBytes = 4 * 1024 * 1024;

// Downloads the picture at `url` (https only) into `path`: libcurl, then WinHTTP when
// `winhttp_fallback` and libcurl failed (not after a stop). True when a picture that decodes
// lies at `path` afterwards; a download that does not decode is removed. `bounds` limit the
// libcurl download's time and stop either download.
bool DownloadImage(const std::string& url, const std::wstring& path, bool winhttp_fallback,
                   const HttpBounds& bounds = {});

// "<install-resources>\<channel_id>_<app_id or Corvane>"; nothing when the app id is no
// package name.
std::optional<std::wstring> CarouselFolder();
// "<install-resources>\<app_id>.png"; nothing when the app id is no package name.
std::optional<std::wstring> AppIconFile();
