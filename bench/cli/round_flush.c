// What making a round of N new files durable costs on the disk under a directory, by
// the two ways the commit stage knows: an fsync of each file, all issued at once on
// threads of their own, or one syncfs of the file system (which also waits for whatever
// other programs have written there). Each try writes N new files of SIZE bytes (writeback
// started at once, as the rewrite does), then flushes them one way; the ways alternate
// try by try, so that a change of the shared disk's load hits both alike. Prints, per N,
// the median and the 10th and 90th percentiles of each in milliseconds.
//   round_flush DIR [TRIES] [SIZE] [N...]
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "timing.h"

static void Print(const char* what, int n, double* ms, int tries) {
  const struct Spread s = SpreadOf(ms, tries);
  printf("%3d files, %-14s median %6.2f ms, p10 %6.2f, p90 %6.2f\n", n, what, s.Median, s.P10,
         s.P90);
}

static pthread_barrier_t go;

// The threads exist before the clock starts, as the stage's helpers do.
static void* FlushOne(void* fd) {
  pthread_barrier_wait(&go);
  fsync(*(int*)fd);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: round_flush DIR [TRIES] [SIZE] [N...]\n");
    return 2;
  }
  const char* dir = argv[1];
  const int tries = argc > 2 ? atoi(argv[2]) : 20;
  const size_t size = argc > 3 ? (size_t)atol(argv[3]) : 32768;
  int counts[16] = {1, 4, 16, 32, 64};
  int kinds = 5;
  if (argc > 4) {
    kinds = 0;
    for (int i = 4; i < argc && kinds < 16; ++i) counts[kinds++] = atoi(argv[i]);
  }
  char* data = malloc(size);
  memset(data, 'q', size);
  const int dirFd = open(dir, O_RDONLY | O_DIRECTORY);
  if (dirFd < 0) {
    perror(dir);
    return 1;
  }
  for (int k = 0; k < kinds; ++k) {
    const int n = counts[k];
    double* byFsync = calloc(tries, sizeof(double));
    double* bySyncfs = calloc(tries, sizeof(double));
    int* fds = calloc(n, sizeof(int));
    pthread_t* threads = calloc(n, sizeof(pthread_t));
    for (int t = 0; t < 2 * tries; ++t) {
      char name[64];
      for (int i = 0; i < n; ++i) {
        snprintf(name, sizeof name, "round-%d.tmp", i);
        fds[i] = openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fds[i] < 0 || write(fds[i], data, size) != (ssize_t)size) {
          perror("write");
          return 1;
        }
        sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
      }
      if (t % 2 == 0) {
        pthread_barrier_init(&go, NULL, (unsigned)n);
        for (int i = 1; i < n; ++i) pthread_create(&threads[i], NULL, FlushOne, &fds[i]);
        pthread_barrier_wait(&go);
        const double start = Now();
        fsync(fds[0]);
        for (int i = 1; i < n; ++i) pthread_join(threads[i], NULL);
        byFsync[t / 2] = Now() - start;
        pthread_barrier_destroy(&go);
      } else {
        const double start = Now();
        syncfs(dirFd);
        bySyncfs[t / 2] = Now() - start;
      }
      for (int i = 0; i < n; ++i) {
        close(fds[i]);
        snprintf(name, sizeof name, "round-%d.tmp", i);
        unlinkat(dirFd, name, 0);
      }
      fsync(dirFd);
    }
    Print("fsync each:", n, byFsync, tries);
    Print("one syncfs:", n, bySyncfs, tries);
    free(byFsync);
    free(bySyncfs);
    free(fds);
    free(threads);
  }
  return 0;
}
