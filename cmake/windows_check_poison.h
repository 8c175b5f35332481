// Forced into every compile of the Windows-header check. MinGW-w64 ships a few POSIX headers and
// calls beside the Windows ones; in installer code they are Linux habits, not Windows code. The
// standard library and those headers are read first (they use some of the names inside), then the
// names are poisoned, so that any use in installer code stops the check.
#pragma GCC system_header
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

// windows.h (winsock2.h first, as the sockets code wants it) is in nearly every source; reading it
// once here saves about a third of the check. Each file's own includes are checked by the native
// build.
#include <winsock2.h>
#include <windows.h>

#include <fmt/chrono.h>

#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <unistd.h>

#pragma GCC poison sched_yield usleep nanosleep clock_gettime gettimeofday
#pragma GCC poison environ setenv unsetenv strcasecmp strncasecmp localtime_r gmtime_r timegm
#pragma GCC poison pthread_create pthread_join pthread_self pthread_mutex_lock pthread_mutex_unlock
#pragma GCC poison getpid getppid fork waitpid readlink realpath fsync ftruncate sysconf
