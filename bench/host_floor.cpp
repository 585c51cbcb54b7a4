// What the host itself takes for the two parts of a tree run that no
// program can leave out, with nothing of kestrune's in between:
//
//   host_floor walk DIR THREADS [OUTPUTS]
//     lists every directory under DIR (open, read the entries, close), on
//     THREADS threads that share a stack of directories still to list, and
//     prints how many files it met. Timed from outside, as a process, like
//     the searches of a run. With OUTPUTS, also what an up-to-date run asks
//     of each file: it is opened, its status taken and closed, and the
//     status of its output is taken, the path below OUTPUTS in capitals
//     with the extension KE (as '/*' '/~OUTPUTS/*.KE' 'DIR/*.txt' names it).
//   host_floor name DIR COUNT BYTES
//   host_floor name DIR FROM BYTES
//     makes COUNT files without a name in the new directory DIR, each of
//     BYTES bytes, then names them one after the other, in order, and
//     closes each: what the commits of COUNT outputs into one directory ask
//     of the host at the least. Prints the milliseconds of the naming
//     alone; the files are made beforehand, untimed. Named T00000.KE and
//     on; where a directory FROM is given instead of COUNT, after its files
//     in the order it lists them, each in capitals with the extension KE,
//     as '/~DIR/*.KE' 'FROM/*' names them: the host's work for a name
//     grows with the names beside it in a block of the directory, so the
//     floor of a run's commits takes that run's names.
//
// Linux only (getdents64, O_TMPFILE, and linkat by descriptor, which takes
// CAP_DAC_READ_SEARCH: root, as the benchmark runs).
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class Walk {
 public:
  Walk(std::string root, const char* outputs)
      : rootLength_(root.size()), outputs_(outputs != nullptr ? outputs : "") {
    pending_.push_back(std::move(root));
  }

  void work() {
    std::vector<std::string> found;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [this] { return !pending_.empty() || busy_ == 0; });
      if (pending_.empty()) return;
      std::string directory = std::move(pending_.back());
      pending_.pop_back();
      ++busy_;
      hold.unlock();
      const long files = list(directory, found);
      hold.lock();
      files_ += files;
      for (std::string& path : found) pending_.push_back(std::move(path));
      found.clear();
      if (--busy_ == 0 || !pending_.empty()) changed_.notify_all();
    }
  }

  long files() const { return files_; }

 private:
  // What an up-to-date run asks of the file `path` and of its output.
  void look(const std::string& path) const {
    struct stat st;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fstat(fd, &st);
      ::close(fd);
    }
    std::string output = outputs_ + path.substr(rootLength_);
    for (std::size_t i = outputs_.size(); i < output.size(); ++i) {
      output[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(output[i])));
    }
    const std::size_t dot = output.rfind('.');
    if (dot != std::string::npos && output.find('/', dot) == std::string::npos) output.resize(dot);
    output += ".KE";
    ::fstatat(AT_FDCWD, output.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  }

  long list(const std::string& directory, std::vector<std::string>& subdirectories) const {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0) return 0;
    long files = 0;
    alignas(dirent64) char buffer[32768];
    for (;;) {
      const ssize_t got = getdents64(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        if (entry->d_type == DT_DIR) {
          if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            subdirectories.push_back(directory + "/" + entry->d_name);
          }
        } else {
          ++files;
          if (!outputs_.empty()) look(directory + "/" + entry->d_name);
        }
      }
    }
    ::close(fd);
    return files;
  }

  const std::size_t rootLength_;
  const std::string outputs_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> pending_;
  int busy_ = 0;
  long files_ = 0;
};

int walk(const char* root, int threads, const char* outputs) {
  Walk walk(root, outputs);
  std::vector<std::thread> helpers;
  for (int i = 1; i < threads; ++i) helpers.emplace_back([&walk] { walk.work(); });
  walk.work();
  for (std::thread& helper : helpers) helper.join();
  std::printf("%ld files\n", walk.files());
  return 0;
}

// The names '/~DIR/*.KE' gives the files of `from`, in the order they are
// listed.
std::vector<std::string> outputNames(const char* from) {
  std::vector<std::string> names;
  const int fd = ::open(from, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  alignas(dirent64) char buffer[32768];
  ssize_t got;
  while ((got = getdents64(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (entry->d_type != DT_REG) continue;
      std::string leaf = entry->d_name;
      const std::size_t dot = leaf.rfind('.');
      if (dot != std::string::npos && dot > 0) leaf.resize(dot);
      for (char& c : leaf) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      names.push_back(leaf + ".KE");
    }
  }
  ::close(fd);
  return names;
}

int name(const char* directory, std::vector<std::string> names, long bytes) {
  const long count = static_cast<long>(names.size());
  if (::mkdir(directory, 0755) != 0) {
    std::perror(directory);
    return 1;
  }
  const int dir = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Every file stays open until it is named.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  const std::string text(static_cast<std::size_t>(bytes), 'a');
  std::vector<int> unnamed;
  for (long i = 0; i < count; ++i) {
    const int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      std::perror("O_TMPFILE");
      return 1;
    }
    unnamed.push_back(fd);
  }
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    const char* const leaf = names[static_cast<std::size_t>(i)].c_str();
    if (::linkat(unnamed[static_cast<std::size_t>(i)], "", dir, leaf, AT_EMPTY_PATH) != 0) {
      std::perror("linkat");
      return 1;
    }
    ::close(unnamed[static_cast<std::size_t>(i)]);
  }
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  std::printf("%.1f\n", spent.count());
  ::close(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "walk") == 0) {
    return walk(argv[2], std::atoi(argv[3]), argc == 5 ? argv[4] : nullptr);
  }
  if (argc == 5 && std::strcmp(argv[1], "name") == 0) {
    std::vector<std::string> names;
    struct stat from;
    if (::stat(argv[3], &from) == 0 && S_ISDIR(from.st_mode)) {
      names = outputNames(argv[3]);
    } else {
      char leaf[32];
      for (long i = 0; i < std::atol(argv[3]); ++i) {
        std::snprintf(leaf, sizeof leaf, "T%05ld.KE", i);
        names.emplace_back(leaf);
      }
    }
    return name(argv[2], std::move(names), std::atol(argv[4]));
  }
  std::fprintf(stderr,
               "usage: host_floor walk DIR THREADS [OUTPUTS]\n"
               "       host_floor name DIR COUNT|FROM BYTES\n");
  return 2;
}
