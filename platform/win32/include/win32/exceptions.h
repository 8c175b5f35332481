// Vectored exception handling. The handlers registered with AddVectoredExceptionHandler see the
// process's crashes: the stand-in catches the signals of a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE)
// and of abort() (SIGABRT) and hands every handler, in the chain's order, the exception record
// Windows gives: the code (an access violation for SIGSEGV and SIGBUS, with the read/write flag
// and the data address as its two parameters; an illegal instruction; an integer division by
// zero; STATUS_FATAL_APP_EXIT for abort()) and the address of the instruction that stopped.
// There is no register context (ContextRecord is null). Every C++ throw passes the handlers too,
// as the code EXCEPTION_CPP_THROW from the throwing function's return address, before it
// unwinds; what they answer does not stop it.
//
// Handlers run inside the signal handler, on the crashing thread, so they may only do what is
// safe there: no allocation and no lock that the crashed code might hold. Of the stand-in, these
// calls are safe in a handler: WriteFile to a handle opened earlier (its handle lookup never
// waits: it fails with ERROR_BUSY instead), GetCurrentThreadId, GetCurrentProcessId and
// GetSystemTimeAsFileTime. When every handler answers EXCEPTION_CONTINUE_SEARCH the process dies
// by the signal, with its default action, so the starter sees the crash's exit code; a handler
// answering EXCEPTION_CONTINUE_EXECUTION resumes the thread where it stopped (abort() ends the
// process whatever the handlers answer). A second crash while the handlers run ends the process
// at once. The thread that registers the first handler gets an alternate signal stack, so that
// its stack overflow still reaches the handlers. Add and Remove: any thread.
#pragma once

#include "win32/base.h"

inline constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;
inline constexpr DWORD EXCEPTION_NONCONTINUABLE = 0x1;

inline constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
inline constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
inline constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
inline constexpr DWORD STATUS_FATAL_APP_EXIT = 0x40000015;
// What a C++ throw raises ("msc" with a high byte of 0xE0).
inline constexpr DWORD EXCEPTION_CPP_THROW = 0xE06D7363;

inline constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
inline constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;

// Registers are not given here: the type stays incomplete and ContextRecord null.
struct CONTEXT;
using PCONTEXT = CONTEXT*;

struct EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;

using PVECTORED_EXCEPTION_HANDLER = LONG (*)(EXCEPTION_POINTERS* exception);

// `first` non-zero: called before the handlers registered so far, else after them. Returns the
// registration's handle for RemoveVectoredExceptionHandler, null when the chain is full.
PVOID AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler);
// Non-zero when the registration was found and removed.
ULONG RemoveVectoredExceptionHandler(PVOID handle);
