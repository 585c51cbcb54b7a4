// The error stream as a person at a UTF-8 terminal sees it, and as a script
// reading a pipe sees it: converted in the first case, the program's
// Shift-JIS bytes in the second.
#include "platform/utf8_error_stream.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/host_names.h"
#include "support/process_runner.h"
#include "support/seeded_random.h"

namespace kestrune::testing {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD
const std::string kMark(1, platform::kHostCharacterMark);

// What a Utf8 stream writes to a file, read back after close().
class ConvertedFile {
 public:
  ConvertedFile()
      : fd_(::open((dir_ / "converted").c_str(), O_CREAT | O_RDWR, 0600)) {}
  ~ConvertedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  std::string contents() const {
    std::string bytes;
    char buffer[65536];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd_, buffer, sizeof buffer, at);
      if (got <= 0) return bytes;
      bytes.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
  }

 private:
  TempDir dir_;
  int fd_;
};

std::string convertWrites(const std::vector<std::string>& writes,
                          bool writeThrough = true) {
  ConvertedFile file;
  std::unique_ptr<platform::TextOutput> out =
      platform::newUtf8Output(file.fd());
  if (out == nullptr) return "(no converter)";
  out->setWriteThrough(writeThrough);
  for (const std::string& w : writes) out->write(w);
  EXPECT_TRUE(out->close());
  return file.contents();
}

TEST(Utf8OutputTest, ConvertsCodePage932AndKeepsGoingPastBadBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::string utf8;
  };
  const Case kCases[] = {
      // Lines end as the host's text does, in LF alone.
      {"help line, LF alone",
       {toShiftJis("一定の桁数毎に改行します\n")},
       "一定の桁数毎に改行します\n"},
      {"path separator stays a backslash", {"DOC\\A.KE"}, "DOC\\A.KE"},
      {"half-width katakana", {"\xB1\xDE"}, "ｱﾞ"},
      // ソ is 0x83 0x5C: its trail byte is no separator.
      {"character split across writes", {"\x83", "\x5C!\n"}, "ソ!\n"},
      {"lead byte alone at the end of a write, then ASCII",
       {"x\x81", " ok"},
       "x" + kReplacement + " ok"},
      {"bytes that begin no character",
       {"x\x80y\xA0z\xFD\xFE\xFFw"},
       "x" + kReplacement + "y" + kReplacement + "z" + kReplacement +
           kReplacement + kReplacement + "w"},
      // One replacement for the pair, not one for the lead and an "@".
      {"unassigned pair", {"\x85\x40x"}, kReplacement + "x"},
      {"lead byte before a line end keeps the line end",
       {"\x81\n"},
       kReplacement + "\n"},
      {"lead byte still waiting at close", {"ab\x81"}, "ab" + kReplacement},
      // A character of a host name that Shift-JIS lacks is UTF-8 already.
      {"marked host character", {"caf" + kMark + "\xC3\xA9.txt"}, "café.txt"},
      {"marked host characters in a row, then Shift-JIS",
       {kMark + "\xF0\x9F\x98\x80" + kMark + "\xE2\x88\x92\x82\xA0"}, "😀−あ"},
      {"marked host character split across writes",
       {"a" + kMark, "\xF0\x9F", "\x98\x80", "b"}, "a😀b"},
      {"mark without a character", {"a" + kMark + "b"}, "a" + kReplacement + "b"},
      {"mark cut short at close", {"a" + kMark + "\xC3"}, "a" + kReplacement},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.utf8, convertWrites(c.writes));
  }
}

// The text converted whole by the host's converter, a character it cannot
// read replaced whole, a lead byte left at the end replaced: what the
// stream must give, however it splits the work.
std::string convertedWhole(const std::string& sjis) {
  const iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return "(no converter)";
  std::string utf8;
  char* in = const_cast<char*>(sjis.data());
  std::size_t left = sjis.size();
  while (left > 0) {
    char buffer[256];
    char* out = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t result = iconv(converter, &in, &left, &out, &room);
    const int error = errno;
    utf8.append(buffer, static_cast<std::size_t>(out - buffer));
    if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    const auto lead = [](unsigned char b) { return (b >= 0x81 && b <= 0x9F) || b >= 0xE0; };
    const auto trail = [](unsigned char b) {
      return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
    };
    const auto* u = reinterpret_cast<const unsigned char*>(in);
    const std::size_t skip =
        error != EINVAL && left >= 2 && lead(u[0]) && u[0] <= 0xFC && trail(u[1]) ? 2 : 1;
    in += skip;
    left -= skip;
    utf8 += kReplacement;
  }
  iconv_close(converter);
  return utf8;
}

// Texts of every kind of piece, written in pieces that split characters
// anywhere: ASCII (the messages' paths), pairs with trail bytes in the
// ASCII range, half-width katakana, bytes that begin no character,
// unassigned pairs and lead bytes before ASCII or at the end.
TEST(Utf8OutputTest, AgreesWithTheConverterTakingTheTextWhole) {
  const std::vector<std::string> kPieces = {
      "DOC\\A.KE ", "x", "~", "\x83\x5C", "\x82\xA0", "\x95\x5C", "\x81\x40", "\xB1",
      "\xDF", "\x80", "\xA0", "\xFD", "\xFF", "\x85\x40", "\x81", "\xEF", "\x81 ", "\xFC\xFC",
  };
  SeededRandom random(5);
  for (int round = 0; round < 300; ++round) {
    const std::string text = random.join(kPieces, 1 + random.below(2000));
    std::vector<std::string> writes;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t size = 1 + random.below(round % 3 == 0 ? 8 : 6000);
      writes.push_back(text.substr(at, size));
      at += size;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(convertedWhole(text), convertWrites(writes));
  }
}

TEST(Utf8OutputTest, CharacterSplitByTheStreamBufferIsPutTogether) {
  // Buffered, one "a" and then two-byte characters: the 64 KiB buffer is
  // handed over with a lead byte as its last byte.
  std::string sjis = "a";
  std::string utf8 = "a";
  for (int i = 0; i < 40000; ++i) {
    sjis += "\x82\xA0";  // あ
    utf8 += "あ";
  }
  EXPECT_EQ(utf8, convertWrites({sjis}, /*writeThrough=*/false));
}

TEST(Utf8OutputTest, FailedWriteIsReported) {
  const int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  std::unique_ptr<platform::TextOutput> out = platform::newUtf8Output(fd);
  ASSERT_NE(nullptr, out);
  out->setWriteThrough(true);
  out->write(toShiftJis("ディスク\n"));
  EXPECT_TRUE(out->failed());
  ::close(fd);
}

TEST(Utf8OutputTest, NamesUtf8) {
  struct Case {
    const char* name;
    bool utf8;
  };
  const Case kCases[] = {
      {"UTF-8", true},           {"utf8", true},
      {"C.UTF-8", true},         {"ja_JP.UTF-8", true},
      {"en_US.utf8@euro", true}, {"C", false},
      {"POSIX", false},          {"ANSI_X3.4-1968", false},
      {"ja_JP.eucJP", false},    {"ja_JP.SJIS", false},
      {"UTF-16", false},         {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.utf8, platform::namesUtf8(c.name));
  }
}

// ---------------------------------------------------------------------------
// The program itself, with its error stream on a pseudo-terminal or a pipe.

bool localeInstalled(const char* name) {
  const locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
  if (l == static_cast<locale_t>(0)) return false;
  freelocale(l);
  return true;
}

bool terminalsAvailable() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  ::close(master);
  return true;
}

// Why a terminal test cannot run here, or empty when it can.
std::string terminalTestBlocker() {
  if (!terminalsAvailable()) return "this host gives no pseudo-terminal";
  if (!localeInstalled("C.UTF-8")) return "locale C.UTF-8 is not installed";
  return "";
}

enum class Sink { kTerminal, kPipe, kNull, kFull, kFile };

struct SinkBytes {
  int status = -1;
  std::string terminal;  // what the terminal received
  std::string pipe;      // what the error pipe received
  std::string file;      // what the file received
};

// Runs the program with only `environment`, standard input from `input`.
// The terminal does no output processing, so its bytes are the program's.
SinkBytes runWith(const std::vector<std::string>& args,
                  const std::vector<std::string>& environment, Sink out,
                  Sink err, const std::string& input = "") {
  TempDir dir;
  dir.write("in", input);
  const std::string inPath = dir / "in";
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return {};
  }
  const int terminal = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  termios mode;
  tcgetattr(terminal, &mode);
  mode.c_oflag &= ~OPOST;  // no LF to CR LF of the terminal's own
  tcsetattr(terminal, TCSANOW, &mode);
  int errPipe[2];
  if (pipe(errPipe) != 0) return {};

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = ::open(inPath.c_str(), O_RDONLY);
    const auto sinkFd = [&](Sink s) {
      switch (s) {
        case Sink::kTerminal:
          return terminal;
        case Sink::kPipe:
          return errPipe[1];
        case Sink::kNull:
          return ::open("/dev/null", O_WRONLY);
        case Sink::kFull:
          return ::open("/dev/full", O_WRONLY);
        case Sink::kFile:
          return ::open((dir / "sink").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      }
      return -1;
    };
    dup2(in, 0);
    dup2(sinkFd(out), 1);
    dup2(sinkFd(err), 2);
    for (int fd = 3; fd < 64; ++fd) ::close(fd);
    std::vector<char*> argv{const_cast<char*>(KESTRUNE_BINARY)};
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment)
      envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(KESTRUNE_BINARY, argv.data(), envp.data());
    _exit(127);
  }
  ::close(terminal);
  ::close(errPipe[1]);
  SinkBytes run;
  // Read the terminal until every end of it is closed (EIO): the program
  // has exited, and Linux hands over what it wrote before that.
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got > 0) {
      run.terminal.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  for (ssize_t got; (got = ::read(errPipe[0], buffer, sizeof buffer)) > 0;) {
    run.pipe.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(master);
  ::close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (dir.exists("sink")) run.file = dir.read("sink");
  return run;
}

const std::string kStart = "Kestrune.exe\r\n";
// On a UTF-8 host a message line ends in LF alone, as the host's text does;
// in Shift-JIS, as the program's text does, in CR LF.
const std::string kUtf8Start = "Kestrune.exe\n";

TEST(ErrorStreamProcessTest, HelpOnATerminalIsUtf8OnlyForAUtf8Locale) {
  if (const std::string why = terminalTestBlocker(); !why.empty())
    GTEST_SKIP() << why;
  const std::string help = readSourceFile("tests/data/help.txt");  // UTF-8
  const std::string utf8 = kUtf8Start + help;
  const std::string sjis = kStart + crlf(toShiftJis(help));
  struct Case {
    std::vector<std::string> environment;
    bool converted;
  };
  const Case kCases[] = {
      {{"LC_ALL=C.UTF-8"}, true},
      {{"LANG=C.UTF-8"}, true},
      {{"LANG=C", "LC_CTYPE=C.UTF-8"}, true},
      {{"LANG=C.UTF-8", "LC_ALL=C"}, false},  // LC_ALL wins
      {{"LANG=xx_XX.UTF-8"}, true},           // not installed: the name says
      {{"LANG=xx_XX.SJIS"}, false},
      {{}, false},
  };
  for (const Case& c : kCases) {
    std::string env;
    for (const std::string& e : c.environment) env += e + " ";
    SCOPED_TRACE(env);
    const SinkBytes r =
        runWith({"/?"}, c.environment, Sink::kNull, Sink::kTerminal);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.converted ? utf8 : sjis, r.terminal);
  }
}

// A UTF-8 host gets UTF-8 messages in a pipe or a file as well, so that
// "2> log" is readable; the variable forces either way.
TEST(ErrorStreamProcessTest, PipesAndFilesFollowTheHostsCharacterSet) {
  const std::string help = readSourceFile("tests/data/help.txt");
  const std::string utf8 = kUtf8Start + help;
  const std::string sjis = kStart + crlf(toShiftJis(help));
  struct Case {
    std::vector<std::string> environment;
    bool converted;
  };
  const Case kCases[] = {
      {{"LC_ALL=C.UTF-8"}, true},
      {{"LANG=xx_XX.UTF-8"}, true},
      {{"LC_ALL=C"}, false},
      {{}, false},
      {{"LC_ALL=C.UTF-8", "KESTRUNE_HOST_UTF8=0"}, false},
      {{"LC_ALL=C", "KESTRUNE_HOST_UTF8=1"}, true},
      {{"LC_ALL=C", "KESTRUNE_HOST_UTF8=yes"}, false},  // only 0 and 1 force
  };
  for (const Case& c : kCases) {
    std::string env;
    for (const std::string& e : c.environment) env += e + " ";
    SCOPED_TRACE(env);
    const SinkBytes piped = runWith({"/?"}, c.environment, Sink::kNull, Sink::kPipe);
    EXPECT_EQ(0, piped.status);
    EXPECT_EQ(c.converted ? utf8 : sjis, piped.pipe);
    const SinkBytes filed = runWith({"/?"}, c.environment, Sink::kNull, Sink::kFile);
    EXPECT_EQ(c.converted ? utf8 : sjis, filed.file);
  }
}

// Every message line, notices and fatal ones alike, ends as the text of the
// host that reads it: LF alone where they are UTF-8, CR LF in Shift-JIS.
TEST(ErrorStreamProcessTest, MessageLinesEndAsTheHostsText) {
  const std::string notice =
      "NOTHERE.TXT に当たるファイルが見つかりません。 No file to convert was found for "
      "NOTHERE.TXT.\n";
  const std::string refused =
      "--width=0 は使えません（--width の値は 2..9999）。 --width=0 is not valid: --width "
      "takes 2..9999.\n";
  struct Case {
    std::vector<std::string> environment;
    std::vector<std::string> args;
    int status;
    std::string utf8;  // the lines as a UTF-8 host reads them
    bool converted;
  };
  const Case kCases[] = {
      {{"LC_ALL=C.UTF-8"}, {"nothere"}, 3, "Kestrune.exe\n" + notice + "End\n", true},
      {{"LC_ALL=C", "KESTRUNE_HOST_UTF8=1"}, {"nothere"}, 3,
       "Kestrune.exe\n" + notice + "End\n", true},
      {{"LC_ALL=C"}, {"nothere"}, 3, "Kestrune.exe\n" + notice + "End\n", false},
      {{"LC_ALL=C.UTF-8", "KESTRUNE_HOST_UTF8=0"}, {"nothere"}, 3,
       "Kestrune.exe\n" + notice + "End\n", false},
      {{"LC_ALL=C.UTF-8"}, {"--width=0"}, 255, "Kestrune.exe\n" + refused + "End\n", true},
      {{"LC_ALL=C"}, {"--width=0"}, 255, "Kestrune.exe\n" + refused + "End\n", false},
      {{"LC_ALL=C.UTF-8"}, {"-q", "nothere"}, 3, notice, true},
      {{"LC_ALL=C"}, {"-q", "nothere"}, 3, notice, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.environment.back() + " " + c.args.back());
    const SinkBytes r = runWith(c.args, c.environment, Sink::kNull, Sink::kPipe);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.converted ? c.utf8 : crlf(toShiftJis(c.utf8)), r.pipe);
  }
}

TEST(ErrorStreamProcessTest, StandardOutputOnTheSameTerminalStaysShiftJis) {
  if (const std::string why = terminalTestBlocker(); !why.empty())
    GTEST_SKIP() << why;
  const std::string text = toShiftJis("吾輩は猫である。\n");
  const SinkBytes r = runWith({"/~"}, {"LC_ALL=C.UTF-8"}, Sink::kTerminal,
                              Sink::kTerminal, text);
  EXPECT_EQ(0, r.status);
  // Start line, the empty progress line, the text as it was, the end line:
  // the messages in UTF-8 with LF, the text in Shift-JIS with CR LF.
  EXPECT_EQ(kUtf8Start + "\n" + crlf(text) + "End\n", r.terminal);
}

TEST(ErrorStreamProcessTest, FatalMessageOnATerminalIsUtf8) {
  if (const std::string why = terminalTestBlocker(); !why.empty())
    GTEST_SKIP() << why;
  const SinkBytes r = runWith({"/~"}, {"LC_ALL=C.UTF-8"}, Sink::kFull,
                              Sink::kTerminal, toShiftJis("あ\n"));
  EXPECT_EQ(10, r.status);
  EXPECT_EQ(
      kUtf8Start + "\nディスクが途中でおかしくなりました。 Disk error.\nEnd\n",
      r.terminal);
}

}  // namespace
}  // namespace kestrune::testing
