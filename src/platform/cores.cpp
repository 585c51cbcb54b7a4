/*
 * Counts the cores in the affinity mask, falling back on the hardware's count, or on 1 where that
 * is unknown (0).
 */
#include "platform/cores.h"

#include <sched.h>

#include <thread>

namespace kestrune::platform {

unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

}  // namespace kestrune::platform
