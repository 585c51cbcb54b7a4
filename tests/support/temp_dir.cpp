/*
 * Makes a uniquely named directory, optionally enters it, and on destruction leaves it and removes
 * the tree. The free functions write, list and snapshot host paths, and TempDir::write goes
 * through writeHostFile.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kestrune::testing {
namespace {

// Tests take permissions away; give them back before the tree is removed.
void makeRemovable(const std::string& directory) {
  // This must come before the listing, since a directory without read and search permission cannot
  // be walked. Files need no change: removing one depends on its directory's permissions.
  chmod(directory.c_str(), 0755);
  std::error_code ignored;
  for (const auto& entry :
       std::filesystem::directory_iterator(directory, ignored)) {
    // is_directory follows links, so without the second test a link could lead the chmod out of
    // the tree.
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      makeRemovable(entry.path());
    }
  }
}

}  // namespace

TempDir::TempDir(Entered entered) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") +
                        "/kestrune-test-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
  if (entered == Entered::kYes) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr || chdir(path_.c_str()) != 0) {
      throw std::runtime_error("cannot enter " + path_);
    }
    previous_ = cwd;
  }
}

// The working directory is restored before the removal. Entered directories that nest must
// therefore end in reverse order, or one would return to a directory already gone.
TempDir::~TempDir() {
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
    // Nothing better to do in a destructor; the tree still goes.
  }
  makeRemovable(path_);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& relative, const std::string& bytes) const {
  writeHostFile(*this / relative, bytes);
}

std::string TempDir::read(const std::string& relative) const {
  std::ifstream in(*this / relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDir::exists(const std::string& relative) const {
  struct stat st;
  return lstat((*this / relative).c_str(), &st) == 0;
}

void writeHostFile(const std::string& path, const std::string& bytes) {
  const std::filesystem::path host(path);
  if (host.has_parent_path()) {
    std::filesystem::create_directories(host.parent_path());
  }
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Flushed explicitly because the stream's destructor would drop a write error silently. A failed
  // open is caught here too, as the stream is already in a failed state.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TreeSnapshot snapshotTree(const std::string& root) {
  TreeSnapshot tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = std::filesystem::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      tree[path] = "dir";
      continue;
    }
    struct stat st;
    lstat(entry.path().c_str(), &st);
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The mode is printed in decimal: 0644 is 6 * 64 + 4 * 8 + 4 = 420. The mask keeps the set-id
    // and sticky bits and drops the file type.
    tree[path] = std::to_string(st.st_mode & 07777) + ":" + bytes.str();
  }
  return tree;
}

}  // namespace kestrune::testing
