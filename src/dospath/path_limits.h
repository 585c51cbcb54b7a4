// The sizes that bound a program path, in one place.
#ifndef KESTRUNE_DOSPATH_PATH_LIMITS_H_
#define KESTRUNE_DOSPATH_PATH_LIMITS_H_

namespace kestrune::dospath {

// Bytes of a program path, terminator included.
constexpr int kMaxPathBytes = 128;
// The longest path, without its terminator.
constexpr int kMaxPathLength = kMaxPathBytes - 1;
// Beyond this much directory in front of a name, even an 8.3 name of twelve
// characters would not fit the path.
constexpr int kMaxDirectoryBytes = kMaxPathLength - 12;
// Room for a backup name made from a path: its extension may grow to four
// bytes (".$AA") where there was none.
constexpr int kBackupBufferSize = kMaxPathBytes + 4;
// Room for a prepared target argument: a path with the default extension
// (at most five bytes) appended, and a terminator.
constexpr int kTargetBufferSize = kMaxPathBytes + 6;

}  // namespace kestrune::dospath

#endif  // KESTRUNE_DOSPATH_PATH_LIMITS_H_
