#include "app/run_driver.h"
#include "platform/host.h"
#include "platform/posix_file_system.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
  kestrune::platform::PosixFileSystem files;
  const kestrune::platform::Host host{files,
                                      kestrune::platform::processStandardStreams()};
  return kestrune::runProgram(argc, argv, host);
}
