// Reading a directory of the host, and what the host tells of each entry:
// its kind and, for a search, the attribute it is yielded with.
//
// Nothing here keeps anything or takes a lock: every function asks the host
// afresh and may be called from any number of threads at once. An EntryLook
// belongs to the one thread that reads the directory it looks into.
#ifndef KESTRUNE_PLATFORM_POSIX_DIRECTORY_READER_H_
#define KESTRUNE_PLATFORM_POSIX_DIRECTORY_READER_H_

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::platform::posix {

// The host's words for an errno value. The process keeps the C locale, so
// they are ASCII. strerror_r: searches run side by side.
std::string causeOf(int error);

// Errors that mean only that a name is not there.
inline bool meansMissing(int error) { return error == ENOENT || error == ENOTDIR; }

// The directory `path` opened for reading its entries, or -1 (errno set).
inline int openDirectory(const char* path) {
  return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY);
}

// Hands the name and type of every entry of the directory open as `fd` to
// `each`, then closes it. False when a read failed, so that what was read
// is not taken for the whole directory; errno then holds the cause. On
// Linux the entries come straight from the descriptor: opendir() asks for
// the directory's status first, which makes six questions of the five a
// directory of a search needs.
template <typename EachEntry>
bool readEveryEntry(int fd, EachEntry each) {
  int error = 0;
#if defined(__linux__)
  alignas(dirent64) char buffer[32768];
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      each(entry->d_name, entry->d_type);
    }
  }
  ::close(fd);
#else
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    each(entry->d_name, entry->d_type);
  }
  error = errno;
  closedir(dir);
#endif
  errno = error;
  return error == 0;
}

// The user's identity, for the read-only bit of what a search finds. Taken
// once; it holds for the whole run.
struct User {
  User();

  // By the mode bits alone, so that a file without any write bit is
  // read-only even for root, as on MS-DOS where the bit is the file's.
  bool mayWrite(const struct stat& st) const;

  uid_t uid;
  std::vector<gid_t> groups;
};

// What the host tells of one entry of an open directory `fd` (or of a whole
// path, with AT_FDCWD), asked at most once whichever searches of one
// reading want it: each is given what its own questions would have found.
// `name` must outlive the look.
class EntryLook {
 public:
  EntryLook(int fd, const char* name, unsigned char type)
      : fd_(fd), name_(name), type_(type) {}

  // The attribute a search gives the entry, or none when the search must
  // not yield it:
  // - a regular file, or a symbolic link to one: kArchive, plus kReadOnly
  //   when `user` may not write it by its mode bits;
  // - when directories are wanted, a directory that is no symbolic link:
  //   kDirectoryAttribute, and so are "." and ".."; also one the user may
  //   not read or enter, whose own search then tells why;
  // - when directories are wanted, a symbolic link to a directory:
  //   kDirectoryAttribute | kSystem, so that a recursion that takes exactly
  //   kDirectoryAttribute passes it by and a link cycle never repeats the
  //   tree;
  // - anything else (fifo, socket, device, dangling link): none.
  // `deniedError` receives the errno of a stat that the directory's
  // permissions refused: a directory that may be read but not entered.
  // With `kindOnly`, a file or a directory that is no link, as the listing
  // tells, is taken as it is once `enterable` says that a stat of an entry
  // of this directory has succeeded: its search permission is then there,
  // and the stat could not fail for want of it.
  std::optional<std::uint8_t> attribute(bool directoriesWanted, const User& user,
                                        int& deniedError, bool kindOnly = false,
                                        bool* enterable = nullptr);

 private:
  // 0, or the errno of the call; asked when first needed.
  int linkError() {
    if (!linkAsked_) {
      linkAsked_ = true;
      struct stat st;
      linkError_ = fstatat(fd_, name_, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
      if (linkError_ == 0) isLink_ = S_ISLNK(st.st_mode);
    }
    return linkError_;
  }
  int statError() {
    if (!statAsked_) {
      statAsked_ = true;
      statError_ = fstatat(fd_, name_, &st_, 0) == 0 ? 0 : errno;
    }
    return statError_;
  }

  int fd_;
  const char* name_;
  unsigned char type_;
  bool linkAsked_ = false;
  bool statAsked_ = false;
  bool isLink_ = false;
  int linkError_ = 0;
  int statError_ = 0;
  struct stat st_;
};

}  // namespace kestrune::platform::posix

#endif  // KESTRUNE_PLATFORM_POSIX_DIRECTORY_READER_H_
