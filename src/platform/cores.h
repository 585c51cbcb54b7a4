// How many threads the process may usefully run at once.
#ifndef KESTRUNE_PLATFORM_CORES_H_
#define KESTRUNE_PLATFORM_CORES_H_

namespace kestrune::platform {

// The cores this process may run on (its affinity mask, which taskset and
// container limits narrow), at least 1.
unsigned usableCores();

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_CORES_H_
