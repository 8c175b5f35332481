/*
 * Writes one log line for a crash from a fixed buffer, then passes the exception on so that later
 * handlers still see it.
 */
#include <cstdint>

#include "common/base/fixed_line.h"
#include "common/base/logger.h"
#include "tool/feedback.h"

namespace feedback {

LONG ExceptionHandler(EXCEPTION_POINTERS* exception) {
  // Either pointer may be null; then there is nothing to log.
  const EXCEPTION_RECORD* record = exception ? exception->ExceptionRecord : nullptr;
  if (!record) return EXCEPTION_CONTINUE_SEARCH;
  FixedLine message;
  message.Append("Crash!!!, exception code: ").AppendDecimal(record->ExceptionCode);
  message.Append(", exception address: 0x").AppendHex(reinterpret_cast<std::uintptr_t>(record->ExceptionAddress));
  Logger::Instance().WriteLineNow("ExceptionHandler", message.View(), GetCurrentThreadId());
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace feedback
