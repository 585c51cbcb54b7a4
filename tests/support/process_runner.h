// Runs the built program as a separate process, as a user or a script would.
#ifndef KESTRUNE_TESTS_SUPPORT_PROCESS_RUNNER_H_
#define KESTRUNE_TESTS_SUPPORT_PROCESS_RUNNER_H_

#include <cstddef>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kestrune::testing {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string input;                // written to standard input
  std::string stdinPath;            // non-empty: standard input comes from there
  std::string workingDirectory;     // empty: the test's own
  std::string stdoutPath;           // non-empty: standard output goes there
  // Run as the user "nobody" (65534) when the test runs as root, so that
  // permissions bind; a test that is not root runs the program as itself.
  bool unprivileged = false;
  // Nonzero: the program's address space is limited to this many bytes
  // (RLIMIT_AS, as `ulimit -v` sets it), so that its memory runs out.
  std::size_t addressSpaceLimit = 0;
  // Set in the program's environment ("NAME=value"). By default the C
  // locale, so that messages are the program's Shift-JIS bytes whatever the
  // locale of the tester.
  std::vector<std::string> environment = {"LC_ALL=C"};
};

// Why a test of permissions cannot run here, or empty when it can: as a user
// other than root, or as root able to become nobody.
std::string unprivilegedRunUnavailable();

// Runs `program` with `args` (element 0 is not included).
ProcessResult runProcess(const std::string& program,
                         const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// The kestrune binary of this build.
ProcessResult runKestrune(const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// The bytes of a file of the source tree, by its path from the top.
std::string readSourceFile(const std::string& relative);

// Converts UTF-8 text to code page 932 with iconv(1): an independent source
// for the program's Shift-JIS bytes.
std::string toShiftJis(const std::string& utf8);
// LF to CR LF, as the program's text-mode streams write.
std::string crlf(const std::string& text);

// The program's message for `utf8` in Shift-JIS with CR LF, as it writes
// its messages on a host that is not UTF-8.
inline std::string sjis(const std::string& utf8) { return crlf(toShiftJis(utf8)); }

// The first and the last line of every run's messages there.
inline const std::string kStart = "Kestrune.exe\r\n";
inline const std::string kEnd = "End\r\n";

}  // namespace kestrune::testing

#endif  // KESTRUNE_TESTS_SUPPORT_PROCESS_RUNNER_H_
