// File services and directory search on program paths: Shift-JIS bytes with
// "\" as the separator and an optional drive prefix such as "C:". Abstract, so
// that the program's logic runs against an in-memory tree in tests and against
// the host's file system in the program.
//
// Every service resolves a path the way MS-DOS does: each component names the
// entry with exactly those bytes if there is one, else the first entry (in byte
// order) that is equal under ASCII case folding at character starts, else the
// component as given (a name about to be created). Once a component has
// reached an entry, every spelling of its folded name in that directory
// reaches the same entry while it is there (ReachedNames), and a search
// yields only that spelling: the others are passed by as kCaseTwin. So the
// upper-cased paths a run derives reach the files its searches found.
//
// Threads: startSearch() may be called from several threads at once (a
// target list searches its directories side by side), each search then used
// by the thread that started it, and each yields what it would yield alone.
// Whether the other members may be, an implementation says (see
// FileSystem).
#ifndef KESTRUNE_PLATFORM_FILE_SYSTEM_H_
#define KESTRUNE_PLATFORM_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text_stream.h"

namespace kestrune::platform {

// What one question to the host tells of an entry, through symbolic links.
struct EntryStatus {
  FileTime modified;
  bool directory = false;
};

// Which file an entry is, whatever name or link leads to it: two paths
// with equal ids reach one file, and changing it through one changes what
// the other reads.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
inline bool operator==(FileId a, FileId b) {
  return a.device == b.device && a.inode == b.inode;
}
inline bool operator!=(FileId a, FileId b) { return !(a == b); }

// Open-mode flags added to "read" or "write".
enum OpenFlag : std::uint16_t {
  kBinaryMode = 1,  // no CR/LF translation, no 0x1A end
  kTruncate = 2,    // an existing output is emptied
  kUtf8Text = 4,    // UTF-8 text: an input drops only the CR of CR LF and
                    // keeps 0x1A; an output ends lines in LF alone
};

// Attribute bits of a found entry, as MS-DOS gives them.
enum Attribute : std::uint8_t {
  kReadOnly = 0x01,
  kHidden = 0x02,
  kSystem = 0x04,
  kDirectoryAttribute = 0x10,
  kArchive = 0x20,
};

// Added to a search's attribute mask by a caller that needs no read-only
// bit: which entries are yielded, and which are directories, only. A file
// may then come without its kReadOnly, which can spare the host a question
// for each entry.
constexpr std::uint16_t kKindOnly = 0x100;

struct FoundEntry {
  std::string name;  // as the host stores it, without a directory part
  std::uint8_t attribute = 0;
};

// Why the host refused something: its own words for the cause, and whether
// the name was simply not there (which is no error to a search).
struct Refusal {
  bool missing = true;
  std::string cause;
};

// Something a search passed by that the user must hear of.
struct PassedBy {
  enum class Reason {
    kUnreadable,  // the directory could not be listed or entered; name empty
    kIncomplete,  // the listing failed midway; name empty
    kCaseTwin,    // `name` differs only in case from `reached`, which paths reach
    kNoShiftJis,  // `name` (as HostNames::shown gives it) has no program form
    kUnaddressable,  // `name` is one that no program path reaches
                     // (dospath::isAddressableName)
  };
  Reason reason;
  std::string name;
  std::string cause;    // the host's words, for kUnreadable and kIncomplete
  std::string reached;  // for kCaseTwin
  bool directory = false;  // for a name: it is a directory
};

// One wildcard search of one directory. Owns whatever the host needs for it
// and releases it when destroyed, so searches may nest to any depth.
class DirectorySearch {
 public:
  virtual ~DirectorySearch() = default;
  // The next match, or false when there is none (the search has ended).
  virtual bool next(FoundEntry& entry) = 0;
  // What the search passed by, in the order met; complete from the start,
  // since a search reads its directory at once.
  const std::vector<PassedBy>& passedBy() const { return passedBy_; }

 protected:
  std::vector<PassedBy> passedBy_;
};

// An output under construction. Destroyed without a successful commit(),
// it leaves nothing behind, not even on the way out of a fatal error.
class OutputFile : public TextOutput {
 public:
  using TextOutput::TextOutput;
  // Closes the output and gives it its name, replacing what the name held.
  // False when any write, the close or the naming failed; the output is then
  // gone and the name holds what it held before, but where nameTaken() says
  // otherwise.
  virtual bool commit() = 0;
  // The last commit() failed only because the name, taken to be free, had
  // been given a file meanwhile, which this output does not replace. The
  // output is still whole, and commit() may be called again.
  virtual bool nameTaken() const { return false; }
};

// Threads: an implementation says whether its calls may be made from
// several threads at once. Where it allows them, each answer is the host's
// at some moment during the call, and what one thread's call changes (a
// directory made, a rename) is seen by every call that starts after it
// returned. An OutputFile or TextInput is used by one thread at a time, and
// may be handed from one to another.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // True for a file or a directory of that name, whatever its attributes.
  virtual bool exists(std::string_view path) = 0;

  // True when the path leads to a directory, also through a symbolic link.
  virtual bool isDirectory(std::string_view path) = 0;

  // Creates one directory. Fails when the name exists or the parent is
  // missing; callers try every prefix and treat failure as normal.
  virtual bool makeDirectory(std::string_view path) = 0;

  // Fails, changing nothing, when `to` exists, also under a race: a backup
  // that replaced a file would lose it.
  virtual bool rename(std::string_view from, std::string_view to) = 0;

  // Removes an empty directory; false when it cannot. Used only on a
  // directory that this run made ahead of its turn and then did not need.
  virtual bool removeDirectory(std::string_view path) = 0;

  // Empty when the entry cannot be examined. Full host resolution.
  virtual std::optional<FileTime> modificationTime(std::string_view path) = 0;
  // The time and whether it is a directory, at the cost of the time alone.
  virtual std::optional<EntryStatus> status(std::string_view path) = 0;
  // The file that `path` leads to, through symbolic links; empty when
  // there is none or it cannot be examined.
  virtual std::optional<FileId> fileId(std::string_view path) = 0;
  // The host's clock on the scale of modificationTime(): a file written now
  // is dated no later than what this says after it. Empty where the host
  // has no clock to ask; the default has none.
  virtual std::optional<FileTime> now() { return std::nullopt; }
  // `path` as the host spells it, in the host's bytes: what a listing of
  // each directory on the way shows, whatever case the path was given in.
  // Empty where nothing there answers to it; the default knows no other
  // spelling than the program's.
  virtual std::optional<std::string> hostSpelling(std::string_view path) {
    (void)path;
    return std::nullopt;
  }
  // Where `path` is a symbolic link that cannot be followed (it leads to
  // nothing, or round in a circle), so that status() finds nothing although
  // exists() finds the name: the host's words for why. None otherwise; the
  // default knows no links.
  virtual std::optional<std::string> brokenLinkCause(std::string_view path) {
    (void)path;
    return std::nullopt;
  }
  // False when the host could not take `path`, a program path, for the
  // length of its own form of it: a name or a whole path longer than the
  // host allows, where the host spells names with more bytes than the
  // program (UTF-8). The default takes every path.
  virtual bool takesLength(std::string_view path) const {
    (void)path;
    return true;
  }

  // Null when the file cannot be opened for reading; `why`, if given, then
  // tells a missing file from one the host refuses (no read permission, an
  // I/O error).
  virtual std::unique_ptr<TextInput> openInput(std::string_view path,
                                               std::uint16_t openFlags,
                                               Refusal* why) = 0;
  std::unique_ptr<TextInput> openInput(std::string_view path,
                                       std::uint16_t openFlags) {
    return openInput(path, openFlags, nullptr);
  }

  // Opens an output file for `path` that keeps the name's present state
  // (its previous file, or nothing) until it is committed: the bytes go to a
  // file of their own beside it, which takes the name only in commit(). Null
  // when the output could not be opened where `path` stands, as for a
  // directory, a file the user may not write, or a missing parent.
  // kTruncate is implied: a committed output holds only what was written.
  // The file gets `permissions` (rwx bits) less the process's umask, as a
  // copy made by cp gets its original's.
  virtual std::unique_ptr<OutputFile> createOutput(std::string_view path,
                                                   std::uint16_t openFlags,
                                                   std::uint16_t permissions) = 0;
  // An output of `path` written before it is known whether, or under which
  // name, it will be kept: staged as createOutput's are, in the nearest
  // directory of `path` that exists, with no test of the name itself. Only
  // placeStaged() gives it a name. Null when it cannot be staged; the
  // default stages nothing.
  virtual std::unique_ptr<OutputFile> stageOutput(std::string_view path,
                                                  std::uint16_t openFlags,
                                                  std::uint16_t permissions) {
    (void)path, (void)openFlags, (void)permissions;
    return nullptr;
  }
  // A hint: whether the directory that `path` names in front of its last
  // component is there, under those bytes or as the host's spelling that
  // this object already knows, at the cost of one question to the host at
  // most. False says only that finding out would cost more. The default is
  // true.
  virtual bool directoryWrittenSo(std::string_view path) {
    (void)path;
    return true;
  }
  // Makes `staged` (from stageOutput of this object) the output that
  // createOutput(path) would open at this moment, whose commit() then
  // gives it that name. False, with `staged` unchanged, when createOutput
  // would return null now, or when the staged file cannot take that name
  // (another file system); the caller then does it the plain way. The
  // default is always false.
  virtual bool placeStaged(OutputFile& staged, std::string_view path) {
    (void)staged, (void)path;
    return false;
  }

  // With 0666, what a new file gets.
  std::unique_ptr<OutputFile> createOutput(std::string_view path,
                                           std::uint16_t openFlags) {
    return createOutput(path, openFlags, kNewFilePermissions);
  }
  static constexpr std::uint16_t kNewFilePermissions = 0666;

  // True when the host's root directory holds an entry named exactly `name`,
  // one component. On a host whose paths begin with "/", an argument such as
  // /home/user/a.txt is told from an option this way.
  virtual bool isRootEntry(std::string_view name) = 0;

  // Starts a search for the entries of the pattern's directory whose names
  // match its last component ("?" and "*" wildcards, case folded).
  // Mask 0: plain files only. Mask 0x10: subdirectories too, with "." and
  // "..". Never null; a pattern whose directory is missing gives a search
  // that has ended, one whose directory cannot be read or entered a search
  // that has ended and tells why (passedBy). A last component without
  // wildcards is looked up by its bytes first: finding it needs no listing.
  // Of the entries that differ only in case, the one that paths reach is
  // yielded and each other one that the mask would yield is passed by.
  // A hidden name (dospath::isHiddenName) is yielded to a name without
  // wildcards only; one that no program path reaches never, and is passed
  // by as kUnaddressable where it matches and the mask would yield it.
  // Thread-safe among searches (see the top of this file).
  virtual std::unique_ptr<DirectorySearch> startSearch(
      std::string_view pattern, std::uint16_t attributeMask) = 0;

  // Two searches, one after the other, as two calls of startSearch() give
  // them: what each yields and passes by, and the spellings each fixes.
  // A recursion makes two in each directory (its files, then its
  // subdirectories), and an implementation may read the directory once for
  // both where both patterns name the same one. Thread-safe among searches.
  virtual std::pair<std::unique_ptr<DirectorySearch>, std::unique_ptr<DirectorySearch>>
  startSearchPair(std::string_view firstPattern, std::uint16_t firstMask,
                  std::string_view secondPattern, std::uint16_t secondMask);
};

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_FILE_SYSTEM_H_
