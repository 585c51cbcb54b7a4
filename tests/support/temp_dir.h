// A fresh temporary directory for one test, and the host-side helpers that
// tests run inside one.
#ifndef KESTRUNE_TESTS_SUPPORT_TEMP_DIR_H_
#define KESTRUNE_TESTS_SUPPORT_TEMP_DIR_H_

#include <map>
#include <string>
#include <vector>

namespace kestrune::testing {

// Made under $TMPDIR (else /tmp). On destruction the tree is removed,
// permissions first given back so that a test's unreadable directory goes
// too, and an entered directory is left for the one entered before.
class TempDir {
 public:
  enum class Entered { kNo, kYes };
  // With Entered::kYes the directory is the working directory while it
  // lives, so that program paths such as DOC\A.TXT stay relative.
  explicit TempDir(Entered entered = Entered::kNo);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Path of `relative` inside the directory ("/" separated).
  std::string operator/(const std::string& relative) const {
    return path_ + "/" + relative;
  }
  // Writes a file inside the directory, making its parents.
  void write(const std::string& relative, const std::string& bytes) const;
  std::string read(const std::string& relative) const;
  // Also true for a dangling symbolic link.
  bool exists(const std::string& relative) const;

 private:
  std::string path_;
  std::string previous_;  // the working directory before; empty if not entered
};

// Writes `bytes` to the host path `path` (relative to the working
// directory), making its parents; throws when it cannot.
void writeHostFile(const std::string& path, const std::string& bytes);

// The names in the host directory `directory`, sorted; throws when it
// cannot be listed.
std::vector<std::string> namesIn(const std::string& directory);

// Everything below a host directory, by path relative to it: "dir" for a
// directory, else the permission bits and the bytes ("420:text"); a
// symbolic link shows its own bits and the bytes of what it leads to.
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot snapshotTree(const std::string& root);

}  // namespace kestrune::testing

#endif  // KESTRUNE_TESTS_SUPPORT_TEMP_DIR_H_
