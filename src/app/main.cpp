#include <vector>

#include "app/run_driver.h"
#include "platform/host.h"
#include "platform/host_names.h"
#include "platform/posix_file_system.h"
#include "platform/processors.h"
#include "platform/standard_streams.h"
#include "platform/utf8_error_stream.h"

int main(int argc, char** argv) {
  // On a UTF-8 host the arguments, like every name, are taken into the
  // program's code page 932 at the boundary.
  const bool utf8 = kestrune::platform::isUtf8Host();
  // The program never changes its working directory. What the file system
  // keeps is memory alone, which the process's end frees at once: taking
  // the directory tree of a large run apart node by node would only delay
  // that end (by 20 ms after 7,000 folders).
  static auto* const kept = new kestrune::platform::PosixFileSystem(
      utf8, kestrune::platform::PosixFileSystem::Staging::kUnnamedFirst,
      kestrune::platform::PosixFileSystem::WorkingDirectory::kFixed);
  kestrune::platform::PosixFileSystem& files = *kept;
  const kestrune::platform::HostNames names(utf8);
  kestrune::platform::CommandLine line = kestrune::platform::programArguments(argc, argv, names);
  std::vector<char*> programArgv;
  for (std::string& argument : line.arguments) programArgv.push_back(argument.data());
  programArgv.push_back(nullptr);
  const kestrune::platform::Host host{files, kestrune::platform::processStandardStreams(),
                                      kestrune::platform::usableProcessors(), true,
                                      &names};
  // Made on every run: its converter is the one the error stream loaded.
  static kestrune::platform::TextOutput* const messages =
      kestrune::platform::newStandardOutputMessageStream();
  return kestrune::runProgram(argc, programArgv.data(), host, line.withoutShiftJis, messages);
}
