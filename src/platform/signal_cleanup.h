// Files that must not outlive the process when a signal ends it: the
// outputs still under their temporary names. A run stopped by SIGINT,
// SIGTERM, SIGHUP or SIGPIPE removes them and then ends by that same signal,
// so the shell still sees 128 + n. SIGKILL cannot be caught: what it leaves
// is swept by the next run that writes into the same directory.
#ifndef KESTRUNE_PLATFORM_SIGNAL_CLEANUP_H_
#define KESTRUNE_PLATFORM_SIGNAL_CLEANUP_H_

#include <string>

namespace kestrune::platform {

// Holds `hostPath` for removal until release(); returns the slot, or -1 when
// every slot is taken (the file is then only swept later). The first call
// installs the handlers; a signal that was ignored when the process started
// stays ignored, as a caller such as nohup asked.
int holdForCleanup(const std::string& hostPath);

// The file has its final name, or is gone: a signal no longer touches it.
void releaseCleanup(int slot);

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_SIGNAL_CLEANUP_H_
