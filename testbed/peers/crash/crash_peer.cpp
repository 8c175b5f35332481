// crash-peer <segv|abort|fpe|thread-segv>: starts the installer's logger in the system root named
// by PLATFORM_ROOT, registers the installer's crash logger as start-up does (the last vectored
// exception handler), writes "ready" to its standard output and crashes the way it was asked:
// a write through a null pointer, abort(), an integer division by zero, or the null write on a
// second thread. It never ends on its own.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/base/logger.h"
#include "tool/feedback.h"

namespace {

int* volatile g_nowhere = nullptr;
volatile int g_one = 1;
volatile int g_zero = 0;

// The faults must reach the hardware: UBSan would otherwise stop the process at them first.
__attribute__((no_sanitize("undefined"))) void WriteThroughNull() { *g_nowhere = 1; }
__attribute__((no_sanitize("undefined"))) void DivideByZero() { g_zero = g_one / g_zero; }

}  // namespace

int main(int argc, char** argv) {
  const std::string how = argc > 1 ? argv[1] : "";
  Logger::Instance().Start("corvane_install", std::ios::app);
  AddVectoredExceptionHandler(0, feedback::ExceptionHandler);
  std::puts("ready");
  std::fflush(stdout);
  if (how == "segv") WriteThroughNull();
  if (how == "abort") std::abort();
  if (how == "fpe") DivideByZero();
  if (how == "thread-segv") std::thread(WriteThroughNull).join();
  return 2;  // an unknown way to crash
}
