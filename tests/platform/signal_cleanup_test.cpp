#include "platform/signal_cleanup.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrune::platform {
namespace {

// In a child, so that the signal ends the child alone: the held files are
// gone, a released one stays, and the child ends by the signal itself.
TEST(SignalCleanupTest, HeldFilesGoAndTheSignalStillEndsTheProcess) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(signal);
    testing::TempDir dir;
    dir.write("held1", "1");
    dir.write("held2", "2");
    dir.write("released", "3");
    const pid_t child = fork();
    if (child == 0) {
      holdForCleanup(dir / "held1");
      const int released = holdForCleanup(dir / "released");
      holdForCleanup(dir / "held2");
      releaseCleanup(released);
      raise(signal);
      _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(signal, WTERMSIG(status));
    EXPECT_FALSE(dir.exists("held1"));
    EXPECT_FALSE(dir.exists("held2"));
    EXPECT_TRUE(dir.exists("released"));
  }
}

// A signal ignored when the program started (nohup) stays ignored.
TEST(SignalCleanupTest, IgnoredSignalStaysIgnored) {
  testing::TempDir dir;
  dir.write("held", "1");
  const pid_t child = fork();
  if (child == 0) {
    ::signal(SIGHUP, SIG_IGN);
    holdForCleanup(dir / "held");
    raise(SIGHUP);
    _exit(7);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(7, WEXITSTATUS(status));
  EXPECT_TRUE(dir.exists("held"));
}

}  // namespace
}  // namespace kestrune::platform
