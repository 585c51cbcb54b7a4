#include "app/run_driver.h"
#include "platform/host.h"
#include "platform/posix_file_system.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
  // The program never changes its working directory.
  kestrune::platform::PosixFileSystem files(
      kestrune::platform::PosixFileSystem::Staging::kUnnamedFirst,
      kestrune::platform::PosixFileSystem::WorkingDirectory::kFixed);
  const kestrune::platform::Host host{files,
                                      kestrune::platform::processStandardStreams()};
  return kestrune::runProgram(argc, argv, host);
}
