/*
 * Pairs opening the clipboard with closing it and frees the block still held; adopting the same
 * block again frees nothing.
 */
#include "common/process/scoped_clipboard.h"

ScopedClipboard::ScopedClipboard(HWND owner) : opened_(OpenClipboard(owner)) {}

ScopedClipboard::~ScopedClipboard() {
  if (opened_) CloseClipboard();
  if (memory_) GlobalFree(memory_);
}

void ScopedClipboard::Adopt(HGLOBAL memory) {
  if (memory_ && memory_ != memory) GlobalFree(memory_);
  memory_ = memory;
}
