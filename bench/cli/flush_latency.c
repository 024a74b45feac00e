// How long one flush takes on the disk under a directory, N times each: fsync after a
// 4 KiB write into a file (rewritten in place), fsync of the directory after a rename,
// syncfs after a 4 KiB write, and the first fsync of a new 4 KiB file (which also commits
// the file system's journal, as a rewrite does). Prints the median and the 10th and 90th
// percentiles in milliseconds.
//   flush_latency DIR [N]
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "timing.h"

static void Print(const char* what, double* ms, int n) {
  const struct Spread s = SpreadOf(ms, n);
  printf("%s: median %.2f ms, p10 %.2f, p90 %.2f (n=%d)\n", what, s.Median, s.P10, s.P90, n);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int n = argc > 2 ? atoi(argv[2]) : 200;
  char a[4096], b[4096];
  snprintf(a, sizeof a, "%s/flush-latency-a", argv[1]);
  snprintf(b, sizeof b, "%s/flush-latency-b", argv[1]);
  const int dir = open(argv[1], O_RDONLY | O_DIRECTORY);
  const int fd = open(a, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (dir < 0 || fd < 0 || n < 10) return 1;
  double* ms = calloc(n, sizeof *ms);
  char block[4096];
  memset(block, 'q', sizeof block);
  for (int i = 0; i < n; ++i) {
    block[0] = (char)i;
    if (pwrite(fd, block, sizeof block, 0) != (ssize_t)sizeof block) return 1;
    const double began = Now();
    if (fsync(fd) != 0) return 1;
    ms[i] = Now() - began;
  }
  Print("fsync of a 4 KiB write", ms, n);
  for (int i = 0; i < n; ++i) {
    if (rename(i % 2 ? b : a, i % 2 ? a : b) != 0) return 1;
    const double began = Now();
    if (fsync(dir) != 0) return 1;
    ms[i] = Now() - began;
  }
  Print("fsync of the directory after a rename", ms, n);
  for (int i = 0; i < n; ++i) {
    block[0] = (char)i;
    if (pwrite(fd, block, sizeof block, 0) != (ssize_t)sizeof block) return 1;
    const double began = Now();
    if (syncfs(fd) != 0) return 1;
    ms[i] = Now() - began;
  }
  Print("syncfs after a 4 KiB write", ms, n);
  // A new file each time, as a rewrite makes one: the flush also commits the file
  // system's journal (the new inode and its blocks).
  for (int i = 0; i < n; ++i) {
    const int fresh = open(b, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fresh < 0 || write(fresh, block, sizeof block) != (ssize_t)sizeof block) return 1;
    const double began = Now();
    if (fsync(fresh) != 0) return 1;
    ms[i] = Now() - began;
    close(fresh);
    unlink(b);
  }
  Print("fsync of a new 4 KiB file", ms, n);
  close(fd);
  unlink(a);
  unlink(b);
  return 0;
}
