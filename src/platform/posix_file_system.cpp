#include "platform/posix_file_system.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "dospath/path_limits.h"
#include "dospath/program_path.h"
#include "platform/posix/directory_reader.h"
#include "platform/posix/kept_tree.h"
#include "platform/posix/staged_output.h"
#include "platform/posix/tree_search.h"

namespace kestrune::platform {

using posix::Resolution;

namespace {

// An output in text mode ends its lines in CR LF; one in binary mode or of
// UTF-8 text writes them as they are.
bool writesCrLf(std::uint16_t openFlags) {
  return (openFlags & (kBinaryMode | kUtf8Text)) == 0;
}

// The directory part of a host path, ending in "/", or "" for none.
std::string directoryOf(const std::string& hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? std::string() : hostPath.substr(0, slash + 1);
}

EntryStatus entryStatus(const struct stat& st) {
  return EntryStatus{FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                              static_cast<std::int32_t>(st.st_mtim.tv_nsec)},
                     S_ISDIR(st.st_mode)};
}

// Where an output of `r` goes: its host path, or through a symbolic link
// the file it leads to. None where createOutput refuses it (a directory, a
// file the user may not write).
std::optional<std::string> outputDestination(const Resolution& r) {
  if (r.hostPath.back() == '/') return std::nullopt;
  std::string finalPath = r.hostPath;
  struct stat st;
  if (r.present &&
      fstatat(AT_FDCWD, finalPath.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // An output opened in place wrote through a symbolic link; the new
    // file takes the place of what the link leads to, not of the link.
    if (S_ISLNK(st.st_mode)) {
      if (char* real = ::realpath(finalPath.c_str(), nullptr)) {
        finalPath = real;
        std::free(real);
      }
    }
    // What could not be opened for writing in place is refused: a
    // directory, a file the user may not write.
    if ((::stat(finalPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ||
        (::faccessat(AT_FDCWD, finalPath.c_str(), W_OK, AT_EACCESS) != 0 &&
         errno != ENOENT)) {
      return std::nullopt;
    }
  }
  return finalPath;
}

}  // namespace

PosixFileSystem::PosixFileSystem(bool utf8Names, Staging staging,
                                 WorkingDirectory workingDirectory)
    : tree_(std::make_unique<posix::KeptTree>(
          utf8Names, workingDirectory == WorkingDirectory::kFixed)),
      searches_(std::make_unique<posix::TreeSearches>(*tree_)),
      staging_(staging) {}

PosixFileSystem::~PosixFileSystem() = default;

bool PosixFileSystem::exists(std::string_view path) {
  const std::optional<Resolution> r = tree_->resolve(path);
  if (r && r->leafSeen) return true;
  if (r && r->absent) return false;
  struct stat st;
  return r && fstatat(AT_FDCWD, r->hostPath.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool PosixFileSystem::isDirectory(std::string_view path) {
  const std::optional<EntryStatus> entry = status(path);
  return entry && entry->directory;
}

bool PosixFileSystem::makeDirectory(std::string_view path) {
  const std::optional<Resolution> r = tree_->resolve(path);
  // A name known to be there is refused anyway: an output's directories
  // are tried for every output, and are nearly always there.
  if (!r || r->present) return false;
  if (::mkdir(r->hostPath.c_str(), 0777) != 0) {
    // Made meanwhile by another program, where what is kept said it was
    // not there: that directory's names must be asked of the host again.
    if (errno == EEXIST && r->absent) tree_->writtenByOthers(*r)();
    return false;
  }
  tree_->directoryMade(*r);
  return true;
}

bool PosixFileSystem::rename(std::string_view from, std::string_view to) {
  const std::optional<Resolution> f = tree_->resolve(from);
  if (!f) return false;
  const std::optional<Resolution> t = tree_->resolve(to);
  if (!t) return false;
  bool renamed = renameat2(AT_FDCWD, f->hostPath.c_str(), AT_FDCWD,
                           t->hostPath.c_str(), RENAME_NOREPLACE) == 0;
  if (!renamed && (errno == EINVAL || errno == ENOSYS)) {
    // The file system has no no-replace rename. A plain rename would
    // replace a target that appears meanwhile, so only a file can move.
    struct stat st;
    if (fstatat(AT_FDCWD, f->hostPath.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(st.st_mode)) {
      renamed = posix::renameByLink(f->hostPath, t->hostPath);
    }
  }
  if (!renamed) return false;
  tree_->renamed(*f, *t);
  return true;
}

bool PosixFileSystem::removeDirectory(std::string_view path) {
  const std::optional<Resolution> r = tree_->resolve(path);
  if (!r || ::rmdir(r->hostPath.c_str()) != 0) return false;
  tree_->entryRemoved(*r);
  return true;
}

std::optional<EntryStatus> PosixFileSystem::status(std::string_view path) {
  // The outputs of an up-to-date run lie in directories that the kept tree
  // does not know yet, and that a resolution would ask for one by one. The
  // host is asked for the whole path first, spelt as the tree knows its
  // beginning and as written beyond. A directory the tree does not know has
  // no spelling of its own to choose, and where none that it knows lists
  // twins either, an entry found so is the one the resolution would reach.
  const std::optional<dospath::ProgramPath> split = dospath::splitProgramPath(path);
  if (!split) return std::nullopt;
  if (split->components.size() > 1 && !split->trailingSeparator) {
    bool known = true;
    bool plain = false;
    std::string whole = tree_->keptSpelling(*split, &known, &plain);
    if (!known && plain) {
      whole += tree_->hostNames().toHost(split->components.back());
      struct stat st;
      if (fstatat(AT_FDCWD, whole.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode) && ::stat(whole.c_str(), &st) != 0) return std::nullopt;
        return entryStatus(st);
      }
    }
  }
  const std::optional<Resolution> r = tree_->resolve(*split);
  struct stat st;
  if (r && r->leafSeen && !S_ISLNK(r->leafStat.st_mode)) {
    st = r->leafStat;  // not a link: what stat would see
  } else if (!r || r->absent || ::stat(r->hostPath.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return entryStatus(st);
}

std::optional<FileTime> PosixFileSystem::modificationTime(std::string_view path) {
  const std::optional<EntryStatus> entry = status(path);
  if (!entry) return std::nullopt;
  return entry->modified;
}

std::optional<FileId> PosixFileSystem::fileId(std::string_view path) {
  const std::optional<Resolution> r = tree_->resolve(path);
  struct stat st;
  if (!r || r->absent || ::stat(r->hostPath.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileTime> PosixFileSystem::now() {
  // The kernel dates a write by a coarse reading of this same clock, which
  // never runs ahead of it: a file written before this call is never later.
  struct timespec t;
  if (clock_gettime(CLOCK_REALTIME, &t) != 0) return std::nullopt;
  return FileTime{static_cast<std::int64_t>(t.tv_sec), static_cast<std::int32_t>(t.tv_nsec)};
}

std::optional<std::string> PosixFileSystem::hostSpelling(std::string_view path) {
  std::optional<Resolution> r = tree_->resolve(path);
  if (!r || r->absent) return std::nullopt;
  return std::move(r->hostPath);
}

std::optional<std::string> PosixFileSystem::brokenLinkCause(std::string_view path) {
  const std::optional<Resolution> r = tree_->resolve(path);
  struct stat st;
  if (!r || fstatat(AT_FDCWD, r->hostPath.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(st.st_mode) || ::stat(r->hostPath.c_str(), &st) == 0) {
    return std::nullopt;
  }
  return posix::causeOf(errno);
}

bool PosixFileSystem::takesLength(std::string_view path) const {
  const std::optional<dospath::ProgramPath> split = dospath::splitProgramPath(path);
  if (!split) return true;
  const HostNames& names = tree_->hostNames();
  std::size_t length = split->absolute ? 1 : 0;
  for (const std::string_view component : split->components) {
    const std::size_t name = names.utf8() ? names.toHost(component).size() : component.size();
    if (name > static_cast<std::size_t>(dospath::kMaxNameBytes)) return false;
    length += name + 1;
  }
  // The separator after the last name stands for the terminator.
  return length <= static_cast<std::size_t>(dospath::kMaxPathBytes);
}

bool PosixFileSystem::isRootEntry(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return false;
  }
  struct stat st;
  const std::string host = tree_->hostNames().toHost(name);
  return fstatat(AT_FDCWD, ("/" + host).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
         (host != name &&
          fstatat(AT_FDCWD, ("/" + std::string(name)).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
}

std::unique_ptr<TextInput> PosixFileSystem::openInput(std::string_view path,
                                                      std::uint16_t openFlags,
                                                      Refusal* why) {
  const auto refused = [why](int error) -> std::unique_ptr<TextInput> {
    if (why != nullptr) {
      why->missing = posix::meansMissing(error);
      why->cause = posix::causeOf(error);
    }
    return nullptr;
  };
  const std::optional<dospath::ProgramPath> split = dospath::splitProgramPath(path);
  if (!split) return refused(ENOENT);
  // The open asks for the name by its bytes; only where it finds nothing
  // are other spellings looked for.
  std::optional<Resolution> r = tree_->resolve(*split, true);
  if (!r) return refused(ENOENT);
  // Opened with O_NONBLOCK so that a fifo does not wait for its other end.
  // A regular file reads the same either way; anything else is made
  // blocking again for the stream (F_SETFL takes only the status flags).
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(r->hostPath.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && r->leafUnasked) {
    r = tree_->resolve(*split);
    if (!r) return refused(ENOENT);
    fd = ::open(r->hostPath.c_str(), kFlags);
  }
  if (fd < 0) return refused(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
      (!S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, O_RDONLY) != 0)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return refused(error);
  }
  auto input = std::make_unique<FdInput>(fd, true, (openFlags & kBinaryMode) == 0);
  if ((openFlags & kUtf8Text) != 0) input->setUtf8Text();
  input->setPermissions(static_cast<std::uint16_t>(st.st_mode & 0777));
  input->setModified(FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                              static_cast<std::int32_t>(st.st_mtim.tv_nsec)});
  return input;
}

void PosixFileSystem::sweepOnce(const Resolution& r, const std::string& finalPath,
                                const std::string& directory) {
  // Marked in the node where the name lies, or by its host path where a
  // symbolic link led elsewhere.
  const bool first =
      finalPath != r.hostPath ? tree_->firstSweep(directory) : tree_->firstSweepBeside(r);
  if (first) posix::sweepLeftovers(directory);
}

std::unique_ptr<OutputFile> PosixFileSystem::createOutput(
    std::string_view path, std::uint16_t openFlags, std::uint16_t permissions) {
  const std::optional<Resolution> r = tree_->resolve(path);
  if (!r) return nullptr;
  std::optional<std::string> finalPath = outputDestination(*r);
  if (!finalPath) return nullptr;
  const std::string directory = directoryOf(*finalPath);
  sweepOnce(*r, *finalPath, directory);
  // The kernel takes the umask off; set-id and sticky bits never pass.
  auto output = posix::StagedOutput::open(directory, std::move(*finalPath),
                                          writesCrLf(openFlags),
                                          staging_ == Staging::kUnnamedFirst,
                                          static_cast<mode_t>(permissions & 0777));
  if (output == nullptr) return nullptr;
  output->keepWhatAppears(r->absent, tree_->writtenByOthers(*r));
  tree_->outputNamed(*r);
  return output;
}

bool PosixFileSystem::directoryWrittenSo(std::string_view path) {
  const std::optional<dospath::ProgramPath> split = dospath::splitProgramPath(path);
  if (!split || split->components.empty()) return false;
  // The paths a run derives are upper case, and the host's folders above
  // the outputs seldom are: they are taken as the tree kept spells them.
  bool known = false;
  const std::string directory = tree_->keptSpelling(*split, &known);
  return known || directory.empty() ||
         ::faccessat(AT_FDCWD, directory.c_str(), F_OK, AT_EACCESS) == 0;
}

std::unique_ptr<OutputFile> PosixFileSystem::stageOutput(
    std::string_view path, std::uint16_t openFlags, std::uint16_t permissions) {
  // Where the directories are still to be made, their names are not known
  // to what is kept, and resolving them would ask the host for each one
  // under the lock. Their own bytes are near enough: any directory that is
  // there above them is on the file system that they will be made on.
  const std::optional<dospath::ProgramPath> split = dospath::splitProgramPath(path);
  if (!split || split->components.empty() || split->trailingSeparator) return nullptr;
  // Spelt as the tree kept knows them: in other letters a folder would be
  // missed, and staged further up, the output might not be on its file
  // system at all.
  const std::string own = tree_->keptSpelling(*split);
  std::string directory = own;
  // Up to a directory that is there: the ones below it are made in it.
  while (!directory.empty() && directory != "/" &&
         ::faccessat(AT_FDCWD, directory.c_str(), F_OK, AT_EACCESS) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return nullptr;
    directory.pop_back();
    directory = directoryOf(directory);
  }
  auto output = posix::StagedOutput::open(directory, std::string(), writesCrLf(openFlags),
                                          staging_ == Staging::kUnnamedFirst,
                                          static_cast<mode_t>(permissions & 0777));
  // The output's own directory is swept when the output is placed there;
  // one above it only here.
  if (output != nullptr && directory != own && tree_->firstSweep(directory)) {
    posix::sweepLeftovers(directory);
  }
  return output;
}

bool PosixFileSystem::placeStaged(OutputFile& staged, std::string_view path) {
  auto* const output = dynamic_cast<posix::StagedOutput*>(&staged);
  if (output == nullptr) return false;
  const std::optional<Resolution> r = tree_->resolve(path);
  if (!r) return false;
  std::optional<std::string> finalPath = outputDestination(*r);
  if (!finalPath) return false;
  std::string directory = directoryOf(*finalPath);
  // Staged above a directory that was still to be made: a link or rename
  // reaches only as far as its file system, and createOutput would have
  // staged in the directory itself, which must take a new file.
  struct stat file;
  struct stat there;
  const char* const place = directory.empty() ? "." : directory.c_str();
  if (directory != output->directory() &&
      (fstat(output->descriptor(), &file) != 0 || ::stat(place, &there) != 0 ||
       file.st_dev != there.st_dev ||
       ::faccessat(AT_FDCWD, place, W_OK | X_OK, AT_EACCESS) != 0)) {
    return false;
  }
  sweepOnce(*r, *finalPath, directory);
  output->retarget(std::move(directory), std::move(*finalPath));
  output->keepWhatAppears(r->absent, tree_->writtenByOthers(*r));
  tree_->outputNamed(*r);
  return true;
}

std::unique_ptr<DirectorySearch> PosixFileSystem::startSearch(std::string_view pattern,
                                                              std::uint16_t attributeMask) {
  return searches_->start(pattern, attributeMask);
}

std::pair<std::unique_ptr<DirectorySearch>, std::unique_ptr<DirectorySearch>>
PosixFileSystem::startSearchPair(std::string_view firstPattern, std::uint16_t firstMask,
                                 std::string_view secondPattern, std::uint16_t secondMask) {
  if (std::optional<posix::TreeSearches::SearchPair> pair =
          searches_->startPair(firstPattern, firstMask, secondPattern, secondMask)) {
    return std::move(*pair);
  }
  return FileSystem::startSearchPair(firstPattern, firstMask, secondPattern, secondMask);
}

}  // namespace kestrune::platform
