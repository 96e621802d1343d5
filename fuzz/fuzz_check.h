#pragma once
// The property checks of the fuzz targets: a broken property ends the run
// with its text, which libFuzzer reports as a crash with the input that
// found it.
#include <cstdio>
#include <cstdlib>

#define QV_FUZZ_CHECK(condition)                                                            \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)
