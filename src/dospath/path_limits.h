// The sizes that bound a program path, in one place. They are the host's:
// a Linux path of up to 4,095 bytes, a name of up to 255. An absolute
// output prefix and a tree of ordinary depth reach far beyond the 127
// bytes of a DOS path, and a path the host would take must not end a run.
#ifndef KESTRUNE_DOSPATH_PATH_LIMITS_H_
#define KESTRUNE_DOSPATH_PATH_LIMITS_H_

namespace kestrune::dospath {

// Bytes of a program path, terminator included.
constexpr int kMaxPathBytes = 4096;
// The longest path, without its terminator.
constexpr int kMaxPathLength = kMaxPathBytes - 1;
// The longest name of one component, as a host directory holds it.
constexpr int kMaxNameBytes = 255;
// Beyond this much directory in front of a name, no name would fit the path:
// the shortest that a derivation makes is "." alone. Every path the host can
// take is accepted, whatever the share of its name.
constexpr int kMaxDirectoryBytes = kMaxPathLength - 1;
// Room for a backup name made from a path: its extension may grow to four
// bytes (".$AA") where there was none.
constexpr int kBackupBufferSize = kMaxPathBytes + 4;
// Room for a prepared target argument, the default extension included: a
// path the host can take, and a terminator.
constexpr int kTargetBufferSize = kMaxPathBytes;

}  // namespace kestrune::dospath

#endif  // KESTRUNE_DOSPATH_PATH_LIMITS_H_
