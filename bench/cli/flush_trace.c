// Measurement only: records when each flush (and a few other calls on a run's critical
// path) began and how long it took, on which thread, with far less overhead than strace
// or perf trace (whose thread tracking alone costs about 0.4 ms a thread), and prints the
// timeline at exit to the file named by QF_FLUSH_TRACE (default stderr). Loaded with
// LD_PRELOAD by hand while profiling; never part of a product, never used by a test.
//
//   cc -shared -fPIC -O2 -o flush_trace.so bench/cli/flush_trace.c -ldl -lpthread
//   QF_FLUSH_TRACE=/tmp/t.txt LD_PRELOAD=$PWD/flush_trace.so quillfen-cli -y -q ...
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum { kMost = 1 << 16 };
struct Event {
  const char* call;
  int fd;
  int tid;
  long long start;  // ns since the library was loaded
  long long took;
};
static struct Event events[kMost];
static atomic_int used;
static long long origin;

static long long Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void Note(const char* call, int fd, long long start) {
  const int at = atomic_fetch_add(&used, 1);
  if (at >= kMost) return;
  events[at] = (struct Event){call, fd, (int)syscall(SYS_gettid), start - origin, Now() - start};
}

__attribute__((constructor)) static void Begin(void) {
  origin = Now();
}

__attribute__((destructor)) static void End(void) {
  const long long end = Now() - origin;
  const char* name = getenv("QF_FLUSH_TRACE");
  FILE* out = name ? fopen(name, "w") : stderr;
  if (!out) return;
  const int count = used < kMost ? used : kMost;
  // The events in order of their start (insertion sort: a few thousand at most).
  for (int i = 1; i < count; ++i) {
    struct Event e = events[i];
    int j = i - 1;
    while (j >= 0 && events[j].start > e.start) {
      events[j + 1] = events[j];
      --j;
    }
    events[j + 1] = e;
  }
  for (int i = 0; i < count; ++i) {
    fprintf(out, "%9.3f ms %7.3f ms %6d %s(%d)\n", events[i].start / 1e6, events[i].took / 1e6,
            events[i].tid, events[i].call, events[i].fd);
  }
  fprintf(out, "%9.3f ms exit\n", end / 1e6);
  if (out != stderr) fclose(out);
}

#define NEXT(name)                      \
  static __typeof__(name)* next_##name; \
  if (!next_##name) next_##name = dlsym(RTLD_NEXT, #name)

int fsync(int fd) {
  NEXT(fsync);
  const long long start = Now();
  const int result = next_fsync(fd);
  Note("fsync", fd, start);
  return result;
}

int fdatasync(int fd) {
  NEXT(fdatasync);
  const long long start = Now();
  const int result = next_fdatasync(fd);
  Note("fdatasync", fd, start);
  return result;
}

int syncfs(int fd) {
  NEXT(syncfs);
  const long long start = Now();
  const int result = next_syncfs(fd);
  Note("syncfs", fd, start);
  return result;
}

int sync_file_range(int fd, off_t offset, off_t nbytes, unsigned int flags) {
  NEXT(sync_file_range);
  const long long start = Now();
  const int result = next_sync_file_range(fd, offset, nbytes, flags);
  Note("sync_file_range", fd, start);
  return result;
}

ssize_t write(int fd, const void* data, size_t size) {
  NEXT(write);
  const long long start = Now();
  const ssize_t result = next_write(fd, data, size);
  if (fd == 1 || fd == 2) Note("write", fd, start);
  return result;
}

int mkdirat(int fd, const char* path, mode_t mode) {
  NEXT(mkdirat);
  const long long start = Now();
  const int result = next_mkdirat(fd, path, mode);
  Note("mkdirat", fd, start);
  return result;
}

int renameat(int from, const char* a, int to, const char* b) {
  NEXT(renameat);
  const long long start = Now();
  const int result = next_renameat(from, a, to, b);
  Note("renameat", from, start);
  return result;
}

int renameat2(int from, const char* a, int to, const char* b, unsigned flags) {
  NEXT(renameat2);
  const long long start = Now();
  const int result = next_renameat2(from, a, to, b, flags);
  Note("renameat2", from, start);
  return result;
}

int unlinkat(int fd, const char* path, int flags) {
  NEXT(unlinkat);
  const long long start = Now();
  const int result = next_unlinkat(fd, path, flags);
  Note("unlinkat", fd, start);
  return result;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  NEXT(pthread_create);
  const long long begin = Now();
  const int result = next_pthread_create(thread, attributes, start, argument);
  Note("pthread_create", 0, begin);
  return result;
}

int pthread_join(pthread_t thread, void** result) {
  NEXT(pthread_join);
  const long long begin = Now();
  const int outcome = next_pthread_join(thread, result);
  Note("pthread_join", 0, begin);
  return outcome;
}
