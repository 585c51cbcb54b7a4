// How many processors the process may run on.
#ifndef KESTRUNE_PLATFORM_PROCESSORS_H_
#define KESTRUNE_PLATFORM_PROCESSORS_H_

namespace kestrune::platform {

// The processors of the process's affinity mask, which a container or
// taskset narrows; the online ones where the mask cannot be read. At least 1.
int usableProcessors();

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_PROCESSORS_H_
