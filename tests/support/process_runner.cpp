/*
 * Starts a program in a forked child, feeds its standard input and collects its two output streams
 * through pipes until both close, then reaps it and reports how it ended. runKestrune is the same
 * run with this build's binary, and toShiftJis uses it to run iconv on a file in a TempDir.
 * unprivilegedRunUnavailable tries out beforehand the change of user that an unprivileged run
 * makes in its child.
 */
#include "support/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestrune::testing {
namespace {

constexpr uid_t kNobody = 65534;

}  // namespace

// The trial runs in a forked child because a process that has given up root cannot take it back.
// The child answers by exit status: 0 can run the binary, 1 could not change user, 2 changed user
// but cannot execute the binary.
std::string unprivilegedRunUnavailable() {
  if (geteuid() != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    // Groups go first and the user last: after setuid the process no longer has the privilege to
    // change the other two.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 ||
        geteuid() != kNobody) {
      _exit(1);
    }
    // A build inside a directory that only root may enter (a checkout under
    // a mode 0700 temporary directory) is out of nobody's reach.
    _exit(access(KESTRUNE_BINARY, X_OK) == 0 ? 0 : 2);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return "running as root, and cannot become nobody (65534) to test permissions";
  }
  if (WEXITSTATUS(status) == 1) {
    return "running as root, and cannot become nobody (65534) to test permissions";
  }
  if (WEXITSTATUS(status) != 0) {
    return "running as root, and nobody (65534) cannot run this build's program "
           "(a directory above it is closed to other users)";
  }
  return "";
}

// Setup in the child reports failure by exit status: 126 for the working directory, 125 for the
// change of user, 124 for the memory limit, 127 when execv returns. A test sees these as the
// program's own status.
ProcessResult runProcess(const std::string& program,
                         const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
    throw std::runtime_error("pipe");
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // Both redirection paths are opened before chdir and the change of user, so relative ones
    // start from the caller's directory and are opened with the caller's rights.
    if (!options.stdinPath.empty()) {
      const int fd = open(options.stdinPath.c_str(), O_RDONLY);
      dup2(fd, 0);
    } else {
      dup2(in[0], 0);
    }
    if (!options.stdoutPath.empty()) {
      const int fd = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    // A copy of in[1] left open here would keep the program from ever seeing the end of its own
    // input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!options.workingDirectory.empty() &&
        chdir(options.workingDirectory.c_str()) != 0) {
      _exit(126);
    }
    // The parent ignores SIGPIPE from its first run on, and an ignored signal stays ignored across
    // fork and exec, so the default is restored here.
    signal(SIGPIPE, SIG_DFL);
    if (options.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(125);
    }
    if (options.addressSpaceLimit != 0) {
      const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(124);
    }
    for (const std::string& setting : options.environment) {
      // Split at the first '=': "A=b=c" sets A to "b=c".
      const std::size_t equals = setting.find('=');
      setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held out[1] or err[1], the reads below would never reach end of file and the
  // loop would not finish.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feed and drain at once, so that large inputs and outputs cannot block.
  ProcessResult result;
  std::size_t written = 0;
  int inFd = in[1];
  if (options.input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    // poll promises room for some bytes, not for the whole rest. A blocking write of a large input
    // could stall while the program itself waits for its output to be read.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  // A program may exit without reading its input; the write then fails with an error, handled
  // below, instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  int outFd = out[0], errFd = err[0];
  char buffer[65536];
  // Only the two outputs keep the loop going; unwritten input does not.
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        const ssize_t put = write(inFd, options.input.data() + written,
                                  options.input.size() - written);
        if (put > 0) written += static_cast<std::size_t>(put);
        if (put < 0 || written == options.input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      std::string& sink = fds[i].fd == outFd ? result.out : result.err;
      if (got > 0) {
        sink.append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  // Reached when the program closed both outputs before taking all its input. Closing gives it end
  // of file before the wait.
  if (inFd >= 0) close(inFd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ProcessResult runKestrune(const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  return runProcess(KESTRUNE_BINARY, args, options);
}

std::string readSourceFile(const std::string& relative) {
  std::ifstream in(std::string(KESTRUNE_SOURCE_DIR) + "/" + relative,
                   std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string toShiftJis(const std::string& utf8) {
  TempDir dir;
  dir.write("in.txt", utf8);
  // The shell takes the argument after the command string as $0, so the path is never parsed as
  // shell text.
  const ProcessResult r = runProcess(
      "/bin/sh", {"-c", "iconv -f UTF-8 -t CP932 \"$0\"", dir / "in.txt"});
  if (r.status != 0) throw std::runtime_error("iconv failed: " + r.err);
  return r.out;
}

// Each LF gains a CR whatever precedes it, so "a\r\n" becomes "a\r\r\n".
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace kestrune::testing
