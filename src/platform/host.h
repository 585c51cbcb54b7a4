// What a run needs of the machine it runs on. The entry point gives the
// host's own; a test gives in-memory ones. Nothing below the entry point
// finds any of them by itself.
#ifndef KESTRUNE_PLATFORM_HOST_H_
#define KESTRUNE_PLATFORM_HOST_H_

#include "platform/file_system.h"
#include "platform/host_names.h"
#include "platform/standard_streams.h"

namespace kestrune::platform {

struct Host {
  FileSystem& files;
  StandardStreams streams;
  // How many inputs a run converts at once unless told: the processors the
  // process may use. A host whose file system allows calls from only one
  // thread keeps 1.
  int processors = 1;
  // The process ends with the run, and its end frees all memory at once:
  // what the run holds to its end need not be taken apart first.
  bool endsWithRun = false;
  // How the host spells names, for what names a file on standard output;
  // none where the program's names are the host's.
  const HostNames* names = nullptr;
};

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_HOST_H_
