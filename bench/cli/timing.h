// The clock and the percentiles that the flush-timing programs share.
#pragma once
#include <stdlib.h>
#include <time.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int Compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

struct Spread {
  double Median, P10, P90;
};

// Sorts the `n` times in `ms`.
static struct Spread SpreadOf(double* ms, int n) {
  qsort(ms, n, sizeof *ms, Compare);
  const struct Spread spread = {ms[n / 2], ms[n / 10], ms[n * 9 / 10]};
  return spread;
}
