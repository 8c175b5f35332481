/*
 * Holds a toast's content until WinToast::showToast reads it: the type fixes the number of text
 * lines at construction, and the setters store values without checking them further.
 */
#include "wintoastlib.h"

namespace WinToastLib {
namespace {

// Text lines of each template.
std::size_t LineCount(WinToastTemplate::WinToastTemplateType type) {
  switch (type) {
    case WinToastTemplate::ImageAndText01:
    case WinToastTemplate::Text01: return 1;
    case WinToastTemplate::ImageAndText02:
    case WinToastTemplate::ImageAndText03:
    case WinToastTemplate::Text02:
    case WinToastTemplate::Text03: return 2;
    // ImageAndText04 and Text04 end up here.
    default: return 3;
  }
}

}  // namespace

// Lines start as empty strings and are recorded even when never set: Text02 always yields two.
WinToastTemplate::WinToastTemplate(WinToastTemplateType type) : type_(type), text_fields_(LineCount(type)) {}

// A line the template does not have is ignored, as the kit does.
void WinToastTemplate::setTextField(const std::wstring& txt, TextField pos) {
  // Positions count from 0, so ThirdLine (2) fits the three lines of Text04 but not the two of
  // Text02.
  if (static_cast<std::size_t>(pos) < text_fields_.size()) text_fields_[static_cast<std::size_t>(pos)] = txt;
}

void WinToastTemplate::setImagePath(const std::wstring& imgPath) { image_path_ = imgPath; }
void WinToastTemplate::setAudioPath(const std::wstring& audioPath) { audio_path_ = audioPath; }
void WinToastTemplate::setAudioOption(AudioOption audioOption) { audio_option_ = audioOption; }
void WinToastTemplate::setDuration(Duration duration) { duration_ = duration; }

}  // namespace WinToastLib
