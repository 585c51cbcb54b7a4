#include "app/run_driver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "app/tool_profile.h"
#include "dospath/path_helpers.h"
#include "dospath/path_limits.h"
#include "dospath/wildcard.h"
#include "output/conversion_job.h"
#include "output/output_job.h"
#include "report/fatal.h"
#include "targets/target_list.h"
#include "targets/target_processing.h"

namespace kestrune {

bool prepareTargetArgument(char* buffer, const char* argument,
                           const char* defaultExtension) {
  constexpr std::size_t kLimit = dospath::kTargetBufferSize - 1;
  const std::size_t length = std::strlen(argument);
  std::size_t add = 0;
  if (defaultExtension != nullptr && dospath::findFirstByte(argument, '.') == -1) {
    add = std::strlen(defaultExtension);
    if (add > 5) add = 5;
  }
  if (length + add > kLimit) return false;
  std::memcpy(buffer, argument, length);
  if (add > 0) std::memcpy(buffer + length, defaultExtension, add);
  buffer[length + add] = '\0';
  dospath::slashesToBackslashes(buffer);
  // No host name is longer: such a component could match nothing, and the
  // host's refusal would read as a directory that cannot be listed.
  int start = 0;
  for (;;) {
    const int separator = dospath::findByteFrom(buffer, start, '\\');
    const int end = separator == -1 ? static_cast<int>(length + add) : separator;
    if (end - start > dospath::kMaxNameBytes) return false;
    if (separator == -1) return true;
    start = separator + 1;
  }
}

std::int64_t runDriver(const RunProfile& profile, const RunOptions& options,
                       int argc, char* const* argv, const platform::Host& host,
                       Reporter& report, std::uint64_t* listed) {
  // Read as Shift-JIS, its bytes would name an output that nobody asked for.
  if (options.patternWithoutShiftJis) {
    report.outputPatternWithoutShiftJis(*options.patternWithoutShiftJis);
  }
  RunProfile active = profile;
  if (options.placement != Placement::kNotChosen) {
    active.outputInInputDirectory =
        options.placement == Placement::kWithTargetDirectory ? 1 : 0;
  }
  std::optional<std::string> outputPattern = options.outputPattern;
  if (!outputPattern && active.defaultOutputPattern != nullptr) {
    outputPattern = std::string(active.defaultOutputPattern);
  }
  // An empty pattern names no output.
  if (outputPattern && outputPattern->empty()) outputPattern.reset();

  // With conversions at the edges the streams carry the bytes as they are:
  // the decoding translates the inputs as their open mode would have, and
  // the encoding writes the line ends.
  TextEncodings encodings = options.encodings;
  if (options.convertsEncodings()) {
    encodings.textMode = (active.inputOpenMode & platform::kBinaryMode) == 0;
    if (encodings.decodes()) {
      active.inputOpenMode |= platform::kBinaryMode;
      host.streams.input.setBinary();
    } else if (options.wrap.utf8Text != 0) {
      active.inputOpenMode |= platform::kUtf8Text;
      host.streams.input.setUtf8Text();
    }
    active.outputOpenMode |= platform::kBinaryMode;
    host.streams.output.setUtf8Text();
  } else if (options.wrap.utf8Text != 0) {
    // Every text of the run is UTF-8; the messages are not.
    active.inputOpenMode |= platform::kUtf8Text;
    active.outputOpenMode |= platform::kUtf8Text;
    host.streams.input.setUtf8Text();
    host.streams.output.setUtf8Text();
  }
  // The searches of a list and the conversions take as many threads.
  const int jobs = options.jobs > 0 ? options.jobs : host.processors;
  // A stream converted on its own (standard input, or a target of one file
  // without /j) may take threads of its own. Without /j only UTF-8 text and
  // a stream that changes encoding are shared out, where the threads pay
  // for themselves: the Shift-JIS filter keeps up with tr on one thread and
  // within its 4 MiB, which the pieces in flight would take it past; a
  // conversion costs another pass over the text, which the other threads
  // take while this one writes.
  WrapSettings oneStream = options.wrap;
  oneStream.streamThreads = static_cast<std::uint16_t>(
      options.jobs > 0 ? options.jobs : options.wrap.utf8Text != 0 || encodings.changesEncoding() ? jobs : 1);
  // And with /r, the threads that mark its lines ahead: within /j, and
  // leaving a processor to the wrapping thread.
  oneStream.notationMarkers = static_cast<std::uint16_t>(std::max(0, jobs - 1));
  if (options.firstTarget >= argc) {
    ConversionJob filter(host.files, host.streams.output, report, active, oneStream);
    if (options.convertsEncodings()) filter.useEncodings(&encodings, host.names);
    filter.convertFile(host.streams.input, nullptr, OutputJob(std::nullopt, outputPattern));
    if (listed != nullptr) *listed = filter.listed();
    return 1;
  }
  // The threads of a stream are taken only by an input converted on its
  // own; the others run beside each other on the list's threads.
  ConversionJob conversion(host.files, host.streams.output, report, active, oneStream);
  if (options.convertsEncodings()) conversion.useEncodings(&encodings, host.names);
  // A target of one file takes the threads only when /j asks for them.
  TargetProcessor processor(host.files, conversion, report, active.inputOpenMode, jobs,
                            options.jobs > 0);
  // A shell hands over *.txt as names: each list then holds one file, and
  // the files of the lists to come are known already.
  for (int index = options.firstTarget + 1; index < argc; ++index) {
    char later[dospath::kTargetBufferSize];
    if (prepareTargetArgument(later, argv[index], active.defaultExtension) &&
        !dospath::hasWildcard(later)) {
      processor.expectTarget(later);
    }
  }
  std::int64_t handled = 0;
  for (int index = options.firstTarget; index < argc; ++index) {
    if (const auto unnamed = options.targetsWithoutShiftJis.find(index);
        unnamed != options.targetsWithoutShiftJis.end()) {
      // Its bytes read as Shift-JIS would name another file, or one that
      // nobody asked for.
      report.noShiftJisName(unnamed->second);
      continue;
    }
    char target[dospath::kTargetBufferSize];
    if (!prepareTargetArgument(target, argv[index], active.defaultExtension)) {
      report.pathTooLong(argv[index]);
    }
    std::optional<TargetList> list;
    try {
      list.emplace(host.files, report, target, options.recursive,
                   options.sortDirection, static_cast<unsigned>(jobs));
    } catch (const std::bad_alloc&) {
      report.notEnoughMemory();
    }
    // The target and the pattern in the case in which every message shows
    // them, made once for all the target's inputs.
    const OutputJob job(std::string_view(target), outputPattern);
    if (!list->holdsFile()) {
      // A name that is not there, a pattern that matches nothing, or what
      // is no regular file: a run that says nothing of it reads as done.
      report.noInputFound(job.targetName());
    }
    handled += processor.processAll(*list, job, index + 1 < argc);
    if (host.endsWithRun && index + 1 == argc) {
      // Taking the last list apart entry by entry would only delay the
      // process's end, which frees its memory at once.
      static auto* const kept = new std::optional<TargetList>();
      *kept = std::move(list);
    }
  }
  if (listed != nullptr) *listed = conversion.listed();
  return handled;
}

namespace {

[[noreturn]] void reportRefusal(Reporter& report, const OptionError& error) {
  switch (error.kind) {
    case OptionError::Kind::kUnknown:
      report.unknownOption(error.option);
    case OptionError::Kind::kMissingValue:
      report.optionValueMissing(error.option, error.values);
    case OptionError::Kind::kValueNotTaken:
      report.optionValueNotTaken(error.option, error.value);
    case OptionError::Kind::kBadValue:
      break;
  }
  report.optionValueRefused(error.option, error.value, error.values);
}

// What the options ask for, done; `status` is the run's exit status.
void runRequest(const RunOptions& options, int argc, char* const* argv,
                const platform::Host& host, platform::TextOutput& messagesOut,
                Reporter& report, const RunProfile& profile, int& status) {
  const char* extension = profile.defaultExtension != nullptr ? profile.defaultExtension : "";
  const char* pattern =
      profile.defaultOutputPattern != nullptr ? profile.defaultOutputPattern : "";
  // --help and --version write what was asked for and nothing else, as a
  // reader of a pipe expects; /? keeps the original program's lines.
  if (options.request == RunOptions::Request::kVersion) {
    report.version(messagesOut);
    return;
  }
  if (options.request == RunOptions::Request::kHelp && options.longHelp) {
    report.longHelp(messagesOut, extension, pattern, options.wrap.lineWidth,
                    options.wrap.tabWidth);
    return;
  }
  report.startLine();
  if (options.error) reportRefusal(report, *options.error);
  if (options.unknownLineBreak) report.unknownLineBreak(*options.unknownLineBreak);
  if (options.request == RunOptions::Request::kHelp) {
    report.help(extension, pattern, options.wrap.lineWidth, options.wrap.tabWidth);
    return;
  }
  std::uint64_t listed = 0;
  runDriver(profile, options, argc, argv, host, report, &listed);
  report.endLine();
  // A check answers first whether anything would change.
  if (listed > 0) {
    status = 1;
  } else if (report.passedBySome()) {
    status = Reporter::kPassedByStatus;
  }
}

}  // namespace

int runProgram(int argc, char* const* argv, const platform::Host& host,
               const ArgumentsWithoutShiftJis& withoutShiftJis,
               platform::TextOutput* messagesOut) {
  const RunProfile profile = toolProfile();
  Reporter report(host.streams.error);
  int status = 0;
  try {
    // Memory may run out anywhere, on this thread or on one whose failure
    // is handed back here: it ends the run as the target lists' shortage
    // does.
    try {
      // The options come first: a quiet run has no start line.
      std::optional<RunOptions> options;
      try {
        options.emplace(readOptions(argc, argv, host.files, withoutShiftJis));
      } catch (const std::bad_alloc&) {
        report.startLine();
        throw;
      }
      report.setQuiet(options->quiet);
      runRequest(*options, argc, argv, host,
                 messagesOut != nullptr ? *messagesOut : host.streams.output, report,
                 profile, status);
    } catch (const std::bad_alloc&) {
      report.notEnoughMemory();
    }
  } catch (const FatalError& fatal) {
    report.endLine();
    // The host keeps the low eight bits: -1 becomes 255.
    status = fatal.status & 0xFF;
  }
  host.streams.output.flush();
  return status;
}

}  // namespace kestrune
