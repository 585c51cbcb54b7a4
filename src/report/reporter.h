// Every line the program writes to the error stream: one function per
// message, each writing its whole line at once. The texts are Shift-JIS
// bytes; they stand readably in reporter.cpp, which the compiler encodes to
// code page 932, and no other file holds one.
#ifndef KESTRUNE_REPORT_REPORTER_H_
#define KESTRUNE_REPORT_REPORTER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_stream.h"

namespace kestrune {

class Reporter {
 public:
  // `error` is written through by its owner, so that every message is on its
  // way before anything else can fail.
  explicit Reporter(platform::TextOutput& error) : error_(error) {}

  // Leaves out the lines that only tell a run's course: the start line, the
  // progress lines and the end line. Notices and fatal messages, which tell
  // of something passed by or gone wrong, are written all the same.
  void setQuiet(bool quiet) { quiet_ = quiet; }

  // "Kestrune.exe" and "End", around every run.
  void startLine();
  void endLine();
  // The help of /?, on the error stream, with the default extension and
  // output pattern of the run and the widths in force: byte for byte the
  // original program's, as scripts and users have known it.
  void help(std::string_view defaultExtension, std::string_view defaultPattern,
            int lineWidth, int tabWidth);
  // The help of --help, written to `out` (standard output) and flushed: that
  // of /? with every long option beside its letter, and the options that the
  // original never had.
  void longHelp(platform::TextOutput& out, std::string_view defaultExtension,
                std::string_view defaultPattern, int lineWidth, int tabWidth);
  // The program's name and version, written to `out` and flushed.
  void version(platform::TextOutput& out);

  // Before each input is wrapped: "from " inputPath, " to " outputPath, each
  // only when there is one.
  void progress(const char* inputPath, const char* outputPath);
  // The same, where the input's encoding was decided for it: "(" encoding
  // ")" after the input's path, or in its place for standard input.
  void progressDetected(const char* inputPath, const char* outputPath,
                        std::string_view encoding);
  // The output is as new as its input and is left alone.
  void notRenewed(std::string_view outputPath);
  // The older output now goes by its backup name.
  void renamed(std::string_view outputPath, std::string_view backupPath);
  // A directory that an output needs was made.
  void directoryMade(std::string_view directory);

  // Notices of what a run passes by; the run goes on, and ends with status
  // kPassedByStatus (passedBySome()). `cause` is the host's own words.
  void directoryUnreadable(std::string_view directory, std::string_view cause);
  void listingIncomplete(std::string_view directory, std::string_view cause);
  void inputUnreadable(std::string_view path, std::string_view cause);
  // `path` differs from `reached`, the entry that the program's paths reach,
  // only in case.
  void caseTwin(std::string_view path, std::string_view reached);
  // `path` holds characters that Shift-JIS lacks, marked as
  // platform::HostNames::shown marks them: on a UTF-8 error stream they are
  // shown as the host spells them, on any other as <U+XXXX>. So is every
  // name of a message.
  void noShiftJisName(std::string_view path);
  // The input is dated ahead of the host's clock, so no output written now
  // is as new as it: each run takes its output for older. The run goes on
  // and judges as ever, and ends with kPassedByStatus too.
  void inputAhead(std::string_view path);
  // `path` holds a "\" or begins with a drive's ":", so no program path
  // reaches it.
  void unaddressableName(std::string_view path);
  // The target argument `target` gave no file to convert: nothing matched
  // it, or what it names is no regular file.
  void noInputFound(std::string_view target);
  // The input (empty: standard input), to be read as UTF-16, does not
  // begin with a byte-order mark, and is passed by.
  void noByteOrderMark(std::string_view path);
  // `count` characters of the input (empty: standard input) have no form in
  // the output's `encoding`, and were written as the nearest or "?".
  void unmappableCharacters(std::string_view path, std::uint64_t count,
                            std::string_view encoding);
  bool passedBySome() const { return passedBySome_; }
  static constexpr int kPassedByStatus = 3;

  // The fatal messages: each writes its line and throws FatalError with the
  // exit status of its kind.
  [[noreturn]] void notEnoughMemory();           // 1
  [[noreturn]] void noFile(std::string_view path);  // 255
  [[noreturn]] void diskError();                 // 10
  // The existing output `path` is a symbolic link that cannot be followed,
  // so its time cannot be read; `cause` is the host's words.  // 10
  [[noreturn]] void brokenLink(std::string_view path, std::string_view cause);
  // Standard output is a pipe whose reader has gone.  // 10
  [[noreturn]] void standardOutputClosed(std::string_view cause);
  [[noreturn]] void cantBackUp();                // 2
  [[noreturn]] void cantMake(std::string_view path);  // 2
  // A target, or the output path that standard input is written to, longer
  // than the host takes.  // 255
  [[noreturn]] void pathTooLong(std::string_view path);
  // The output path derived for `inputPath` would be longer than the host
  // takes.  // 255
  [[noreturn]] void outputPathTooLong(std::string_view inputPath);
  // The output pattern of an option has characters that Shift-JIS lacks:
  // no output can be named after it.  // 255
  [[noreturn]] void outputPatternWithoutShiftJis(std::string_view pattern);
  // The value `level` of /l is none of the line-breaking levels loose,
  // normal and strict (or l, n, s). Nothing has been read.  // 255
  [[noreturn]] void unknownLineBreak(std::string_view level);
  // A long option that the reading refused (app/options.h): `option` as
  // typed ("--width"), `value` as given, `values` what the option takes
  // ("2..9999"). Nothing has been read.  // 255 each
  [[noreturn]] void unknownOption(std::string_view option);
  [[noreturn]] void optionValueMissing(std::string_view option, std::string_view values);
  [[noreturn]] void optionValueNotTaken(std::string_view option, std::string_view value);
  [[noreturn]] void optionValueRefused(std::string_view option, std::string_view value,
                                       std::string_view values);

  // While one lives, the messages are gathered, and go out together in one
  // write when it ends, or with a fatal message. A run that converts ahead
  // writes the messages of an input's turn so, in front of the naming of its
  // output: one call to the host instead of one a line, and no message of a
  // named output is still held when the output is there.
  class Gathering {
   public:
    explicit Gathering(Reporter& report) : report_(report) { report_.gathering_ = true; }
    ~Gathering() {
      report_.gathering_ = false;
      report_.release();
    }
    Gathering(const Gathering&) = delete;
    Gathering& operator=(const Gathering&) = delete;

   private:
    Reporter& report_;
  };

 private:
  // Writes `message` and a line end, and throws FatalError{status}.
  [[noreturn]] void reportFatal(int status, std::string_view message);
  // Every message goes out through here.
  void emit(std::string_view line);
  void release();

  platform::TextOutput& error_;
  bool passedBySome_ = false;
  bool quiet_ = false;
  bool gathering_ = false;
  std::string held_;
};

}  // namespace kestrune

#endif  // KESTRUNE_REPORT_REPORTER_H_
