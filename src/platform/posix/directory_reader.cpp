/*
 * Turns what the host tells of a directory entry into the attribute a search yields.
 * EntryLook::attribute goes from cheap evidence to dear: the name, the listing's type, then a
 * stat, whose mode bits User::mayWrite weighs against ids taken once. A refused stat leaves its
 * errno in deniedError.
 */
#include "platform/posix/directory_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/file_system.h"

namespace kestrune::platform::posix {

std::string causeOf(int error) {
  char buffer[128];
  // The GNU form may return a string of its own and leave `buffer` untouched, so the returned
  // pointer is used.
  return strerror_r(error, buffer, sizeof buffer);
}

User::User() : uid(geteuid()) {
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    groups.resize(static_cast<std::size_t>(count));
    // A failed second call gives -1, taken as 0: no supplementary groups.
    groups.resize(static_cast<std::size_t>(std::max(0, getgroups(count, groups.data()))));
  }
  // getgroups may leave the effective group out.
  groups.push_back(getegid());
}

bool User::mayWrite(const struct stat& st) const {
  if (uid == 0) return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  // The first class that matches decides alone: with mode 0466 the owner is refused, though group
  // and others may write.
  if (st.st_uid == uid) return (st.st_mode & S_IWUSR) != 0;
  for (const gid_t g : groups) {
    if (g == st.st_gid) return (st.st_mode & S_IWGRP) != 0;
  }
  return (st.st_mode & S_IWOTH) != 0;
}

std::optional<std::uint8_t> EntryLook::attribute(bool directoriesWanted, const User& user,
                                                 int& deniedError, bool kindOnly,
                                                 bool* enterable) {
  const std::string_view view(name_);
  if (view == "." || view == "..") {
    if (!directoriesWanted) return std::nullopt;
    return kDirectoryAttribute;
  }
  if (type_ == DT_DIR && !directoriesWanted) return std::nullopt;
  // A stat already made is used instead, since it also tells kReadOnly, which this shortcut never
  // sets.
  if (kindOnly && !statAsked_ && enterable != nullptr && *enterable) {
    if (type_ == DT_REG) return kArchive;
    if (type_ == DT_DIR) return kDirectoryAttribute;
  }
  bool isLink = type_ == DT_LNK;
  // The listing gave no type, and statError follows links, so only linkError can tell one.
  if (type_ == DT_UNKNOWN) {
    if (const int error = linkError(); error != 0) {
      if (!meansMissing(error)) deniedError = error;
      return std::nullopt;
    }
    isLink = isLink_;
  }
  if (const int error = statError(); error != 0) {
    // A dangling link is passed by; a refusal is told.
    if (!meansMissing(error) && error != ELOOP) deniedError = error;
    return std::nullopt;
  }
  if (enterable != nullptr) *enterable = true;
  if (S_ISREG(st_.st_mode)) {
    return static_cast<std::uint8_t>(kArchive | (user.mayWrite(st_) ? 0 : kReadOnly));
  }
  if (!S_ISDIR(st_.st_mode) || !directoriesWanted) return std::nullopt;
  if (isLink) return static_cast<std::uint8_t>(kDirectoryAttribute | kSystem);
  // One the user may not read or enter is still a plain directory: the
  // recursion goes in, and its own search tells the cause.
  return kDirectoryAttribute;
}

}  // namespace kestrune::platform::posix
