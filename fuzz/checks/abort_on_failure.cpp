/*
 * Turns a check's non-empty result into a crash.
 */
#include <cstdio>
#include <cstdlib>

#include "checks/fuzz_checks.h"

namespace kestrune::fuzz {

void abortOnFailure(const std::string& failure) {
  if (failure.empty()) return;
  std::fprintf(stderr, "invariant broken: %s\n", failure.c_str());
  // Runs no destructors or atexit handlers.
  std::abort();
}

}  // namespace kestrune::fuzz
