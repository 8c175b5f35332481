#include "win32/exceptions.h"

#include <dlfcn.h>
#include <signal.h>
#include <ucontext.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>

namespace {

constexpr std::array kSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kMaxHandlers = 32;
constexpr std::size_t kAlternateStackBytes = 64 * 1024;

// One version of the chain. A new version is made for every change and the old ones are kept
// (a signal handler on another thread may still walk one), so a reader never sees a half-made
// chain and never takes a lock.
struct Chain {
  std::size_t count = 0;
  std::array<PVECTORED_EXCEPTION_HANDLER, kMaxHandlers> handlers{};
  std::array<std::uintptr_t, kMaxHandlers> ids{};
};

struct Registry {
  std::mutex mutex;
  std::deque<Chain> versions;
  std::uintptr_t next_id = 0;
  bool installed = false;
};

Registry& Handlers() {
  static auto* registry = new Registry;  // walked by signal handlers until the process is gone
  return *registry;
}

std::atomic<const Chain*> g_chain{nullptr};

DWORD CodeFor(int signal) {
  switch (signal) {
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE: return EXCEPTION_INT_DIVIDE_BY_ZERO;
    case SIGABRT: return STATUS_FATAL_APP_EXIT;
    default: return EXCEPTION_ACCESS_VIOLATION;
  }
}

PVOID InstructionAddress(const void* context) {
  const auto* user = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<PVOID>(user->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<PVOID>(user->uc_mcontext.pc);
#else
  return nullptr;
#endif
}

// 1 for a write, 0 for a read (or when the processor does not say).
ULONG_PTR AccessKind(const void* context) {
#if defined(__x86_64__)
  constexpr greg_t kWriteFault = 0x2;  // page-fault error code: the access was a write
  return (static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR] & kWriteFault) ? 1 : 0;
#else
  return 0;
#endif
}

void Die(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Blocked while this handler runs: delivered, with the default action, as soon as it returns.
  raise(signal);
}

void OnCrashSignal(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  EXCEPTION_RECORD record{};
  record.ExceptionCode = CodeFor(signal);
  record.ExceptionFlags = signal == SIGABRT ? EXCEPTION_NONCONTINUABLE : 0;
  record.ExceptionAddress = InstructionAddress(context);
  if (signal == SIGSEGV || signal == SIGBUS) {
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = AccessKind(context);
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
  }
  EXCEPTION_POINTERS pointers{&record, nullptr};
  bool resume = false;
  {
    const platform::ExceptionDispatchScope dispatch;
    if (const Chain* chain = g_chain.load(std::memory_order_acquire)) {
      for (std::size_t i = 0; i < chain->count && !resume; ++i)
        resume = chain->handlers[i](&pointers) == EXCEPTION_CONTINUE_EXECUTION && signal != SIGABRT;
    }
  }
  if (!resume) Die(signal);
  errno = saved_errno;
}

// Hands the handlers a C++ throw from `address`; the throw goes on whatever they answer.
void DispatchThrow(PVOID address) {
  const Chain* chain = g_chain.load(std::memory_order_acquire);
  if (!chain) return;
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_CPP_THROW;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = address;
  EXCEPTION_POINTERS pointers{&record, nullptr};
  // The throw may come from code that holds the stand-in's handle table.
  const platform::ExceptionDispatchScope dispatch;
  for (std::size_t i = 0; i < chain->count; ++i) chain->handlers[i](&pointers);
}

void GiveAlternateStack() {
  static char stack_bytes[kAlternateStackBytes];
  stack_t stack{};
  stack.ss_sp = stack_bytes;
  stack.ss_size = sizeof stack_bytes;
  sigaltstack(&stack, nullptr);
}

// Caller holds the registry's lock.
void InstallSignalHandlers(Registry& registry) {
  if (registry.installed) return;
  registry.installed = true;
  GiveAlternateStack();
  struct sigaction action {};
  action.sa_sigaction = &OnCrashSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // A second crash while the handlers run ends the process by that signal.
  for (const int signal : kSignals) sigaddset(&action.sa_mask, signal);
  for (const int signal : kSignals) sigaction(signal, &action, nullptr);
}

// Publishes `next` as the chain (caller holds the registry's lock).
void Publish(Registry& registry, const Chain& next) {
  registry.versions.push_back(next);
  g_chain.store(&registry.versions.back(), std::memory_order_release);
}

}  // namespace

PVOID AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
  if (!handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& registry = Handlers();
  std::lock_guard lock(registry.mutex);
  const Chain current = registry.versions.empty() ? Chain{} : registry.versions.back();
  if (current.count == kMaxHandlers) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Chain next{};
  const std::uintptr_t id = ++registry.next_id;
  if (first) {
    next.handlers[0] = handler;
    next.ids[0] = id;
  }
  const std::size_t offset = first ? 1 : 0;
  for (std::size_t i = 0; i < current.count; ++i) {
    next.handlers[i + offset] = current.handlers[i];
    next.ids[i + offset] = current.ids[i];
  }
  next.count = current.count + 1;
  if (!first) {
    next.handlers[current.count] = handler;
    next.ids[current.count] = id;
  }
  Publish(registry, next);
  InstallSignalHandlers(registry);
  return reinterpret_cast<PVOID>(id);
}

ULONG RemoveVectoredExceptionHandler(PVOID handle) {
  auto& registry = Handlers();
  std::lock_guard lock(registry.mutex);
  if (registry.versions.empty()) return 0;
  const Chain& current = registry.versions.back();
  Chain next{};
  for (std::size_t i = 0; i < current.count; ++i) {
    if (current.ids[i] == reinterpret_cast<std::uintptr_t>(handle)) continue;
    next.handlers[next.count] = current.handlers[i];
    next.ids[next.count] = current.ids[i];
    ++next.count;
  }
  if (next.count == current.count) return 0;
  Publish(registry, next);
  return 1;
}

// Every C++ throw of the process comes here first (this definition takes the place of the C++
// runtime's), as on Windows, where a throw raises an exception that the vectored handlers see.
// The type is the compiler's own declaration of the entry.
extern "C" void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  using Throw = void (*)(void*, void*, void (*)(void*));
  static const auto runtime_throw = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
  DispatchThrow(__builtin_return_address(0));
  runtime_throw(object, type, destroy);
  __builtin_unreachable();
}
