#pragma once
// How a benchmark program gives up.
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv::bench {

// Prints "<program>: <what>" to stderr and ends the program.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

}  // namespace qv::bench
