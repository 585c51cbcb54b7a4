// A whole host in memory for one test: an in-memory file tree and the three
// standard streams, handed to the code under test as platform::Host.
#ifndef KESTRUNE_TESTS_SUPPORT_MEMORY_HOST_H_
#define KESTRUNE_TESTS_SUPPORT_MEMORY_HOST_H_

#include <string>

#include "platform/host.h"
#include "support/fake_file_system.h"
#include "support/memory_streams.h"

namespace kestrune::testing {

class MemoryHost {
 public:
  // Standard input reads `input`; standard output and error are collected
  // (text mode, as the real ones; the error stream written through).
  explicit MemoryHost(std::string input = {}) : input_(std::move(input)) {
    error_.setWriteThrough(true);
  }
  MemoryHost(const MemoryHost&) = delete;
  MemoryHost& operator=(const MemoryHost&) = delete;

  platform::Host host() { return {files, {input_, output_, error_}}; }

  // Bytes written so far, with text-mode CR LF line ends.
  const std::string& output() { return output_.str(); }
  const std::string& error() { return error_.str(); }

  FakeFileSystem files;

 private:
  StringInput input_;
  StringOutput output_;
  StringOutput error_;
};

}  // namespace kestrune::testing

#endif  // KESTRUNE_TESTS_SUPPORT_MEMORY_HOST_H_
