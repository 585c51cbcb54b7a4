// The program with its address space limited, as `ulimit -v` limits it: what
// it needs to keep whole notation on a long line, and how it ends when
// memory runs out.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace kestrune::testing {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// AddressSanitizer maps terabytes of shadow memory before main, so a
// sanitized program cannot even start inside a limit of a few MiB.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A text of one line, about `bytes` long, full of rubies and annotations.
std::string oneLongLine(std::size_t bytes, bool shiftJis) {
  const std::string utf8 =
      "　秀林院《しうりんゐん》様（細川越中守｜忠興《ただおき》の夫人、秀林院殿｜華屋宗玉大姉"
      "《くわをくしゆうぎよくだいし》はその法諡《ほふし》なり）のお果てなされ候《さふらふ》"
      "次第のこと。がくり［＃「がくり」に傍点］と／＼";
  std::string unit = utf8;
  if (shiftJis) {
    unit = toShiftJis(utf8 + "\n");
    unit.pop_back();
  }
  std::string text;
  text.reserve(bytes + unit.size());
  while (text.size() < bytes) text += unit;
  return text + "\n";
}

struct Texts {
  TempDir dir;
  Texts() {
    dir.write("sjis.txt", oneLongLine(24 * kMiB, true));
    dir.write("utf8.txt", oneLongLine(24 * kMiB, false));
  }
};

// What a run writes, onto a file of the temporary directory.
struct Outcome {
  ProcessResult result;
  std::string output;
};

// A run of `args`; with `standardInput`, the file named last is read from
// there instead, the one stream shared out among the threads that /j gives.
Outcome run(const Texts& texts, std::vector<std::string> args, std::size_t limit) {
  ProcessOptions options;
  options.addressSpaceLimit = limit;
  options.workingDirectory = texts.dir.path();
  options.stdoutPath = texts.dir / "out";
  if (args.back().front() == '<') {
    options.stdinPath = texts.dir / args.back().substr(1);
    args.pop_back();
  }
  Outcome r;
  r.result = runKestrune(args, options);
  r.output = texts.dir.read("out");
  return r;
}

// One conversion on one thread (the threads of a parallel run each reserve
// their stacks, which the limit counts), and standard input wrapped on
// four.
const std::vector<std::vector<std::string>> kRuns = {
    {"/j1", "/r", "/w40", "/~", "sjis.txt"},
    {"/j1", "/r", "/u", "/w78", "/~", "utf8.txt"},
    {"/j4", "/r", "/w78", "/~", "<sjis.txt"},
    {"/j4", "/r", "/u", "/w20", "/~", "<utf8.txt"},
};

// The notation rule holds the units of a line, not the line: in an
// address space of 48 MiB, twice the text, each run writes what it writes
// without the limit.
TEST(MemoryTest, NotationOnALongLineFitsInMemoryOfTheWidth) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer";
  const Texts texts;
  for (const std::vector<std::string>& args : kRuns) {
    SCOPED_TRACE(args[0] + " " + args[2] + " " + args.back());
    const Outcome unlimited = run(texts, args, 0);
    ASSERT_EQ(0, unlimited.result.status) << unlimited.result.err;
    const Outcome limited = run(texts, args, 48 * kMiB);
    EXPECT_EQ(0, limited.result.status) << limited.result.err;
    EXPECT_TRUE(limited.output == unlimited.output);
  }
}

// Wherever memory runs out, at whatever limit, the run either completes or
// says there is not enough memory, ends with the end line and status 1:
// never a signal.
TEST(MemoryTest, MemoryRunningOutEndsTheRunWithItsMessage) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer";
  const Texts texts;
  for (const std::size_t limit : {8 * kMiB, 10 * kMiB, 12 * kMiB, 16 * kMiB, 24 * kMiB}) {
    for (const std::vector<std::string>& args : kRuns) {
      SCOPED_TRACE(std::to_string(limit / kMiB) + " MiB, " + args[0] + " " + args.back());
      const Outcome r = run(texts, args, limit);
      EXPECT_EQ(0, r.result.signal) << r.result.err;
      EXPECT_NE(std::string::npos, r.result.err.find("End")) << r.result.err;
      if (r.result.status != 0) {
        EXPECT_EQ(1, r.result.status);
        EXPECT_NE(std::string::npos, r.result.err.find("Not enough memory.")) << r.result.err;
      }
    }
  }
}

}  // namespace
}  // namespace kestrune::testing
