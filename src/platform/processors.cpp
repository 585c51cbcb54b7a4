/*
 * Counts processors by trying the affinity mask, then sysconf, then settling for 1.
 */
#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

namespace kestrune::platform {

int usableProcessors() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  // Fails with EINVAL where the kernel's mask is wider than cpu_set_t.
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) return count;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace kestrune::platform
