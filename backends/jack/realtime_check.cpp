// Built only with SONVUE_RT_CHECK: proof that the process callback neither allocates nor locks.
// Inside a RealTimeSection (the process callback marks itself), malloc and friends - and so
// operator new and delete, which call them - and pthread_mutex_lock abort the program with a
// message naming the call. Everywhere else they forward to glibc.

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "backends/jack/realtime_section.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

constinit thread_local bool inRealTimeSection = false;

[[noreturn]] void violation(const char* call) {
  inRealTimeSection = false;
  const char* parts[] = {"real-time check: ", call, " called on JACK's process thread\n"};
  for (const char* part : parts) [[maybe_unused]] auto written = ::write(2, part, std::strlen(part));
  std::abort();
}

void check(const char* call) {
  if (inRealTimeSection) violation(call);
}

}  // namespace

namespace PortkitLib::jack {
void enterRealTimeSection() noexcept { inRealTimeSection = true; }
void leaveRealTimeSection() noexcept { inRealTimeSection = false; }
}  // namespace PortkitLib::jack

extern "C" {

void* malloc(std::size_t size) {
  check("malloc");
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  check("calloc");
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
  check("realloc");
  return __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  check("memalign");
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  check("aligned_alloc");
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  check("posix_memalign");
  void* pointer = __libc_memalign(alignment, size);
  if (!pointer) return ENOMEM;
  *out = pointer;
  return 0;
}

void free(void* pointer) {
  check("free");
  __libc_free(pointer);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
  check("pthread_mutex_lock");
  // glibc's own, looked up once (outside any real-time section: the check above comes first).
  using Lock = int (*)(pthread_mutex_t*);
  static const auto glibcLock = reinterpret_cast<Lock>(::dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  return glibcLock(mutex);
}

}  // extern "C"
