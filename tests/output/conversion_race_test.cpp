// Another run over the same tree acts between the questions the policy
// asks of an older output and the backup it decides on: the backup that
// no longer fits is judged again from what is there, and the run ends as a
// run that came after the other would.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/tool_profile.h"
#include "output/conversion_job.h"
#include "output/run_profile.h"
#include "report/fatal.h"
#include "report/reporter.h"
#include "support/case_table.h"
#include "support/fake_file_system.h"
#include "support/memory_streams.h"
#include "support/process_runner.h"
#include "wrap/wrap_settings.h"

namespace kestrune {
namespace {

using testing::FakeFileSystem;
using testing::forEachCase;
using testing::StringOutput;

TEST(ConversionRaceTest, ABackupThatAnotherRunGotInTheWayOfIsJudgedAgain) {
  const std::string progress = "from DOC\\A.TXT to DOC\\A.KE\r\n";
  const std::string notRenewed = testing::sjis(
      "DOC\\A.KE は更新しません。 The file DOC\\A.KE is not to be renewed.\n");
  struct Case {
    const char* name;
    // What the other run does just before this one renames.
    void (*other)(FakeFileSystem& files);
    std::string err;
    std::vector<std::string> names;  // of doc afterwards
    std::string output;              // DOC\A.KE afterwards
    std::string backup;              // DOC\A.$AA afterwards, or "missing"
  };
  const Case kCases[] = {
      {"it moved the older output aside",
       [](FakeFileSystem& files) { ASSERT_TRUE(files.rename("DOC\\A.KE", "DOC\\A.$AA")); },
       progress, {"a.txt", "A.$AA", "A.KE"}, "new\r\n", "old"},
      {"it moved the older output aside and wrote its own",
       [](FakeFileSystem& files) {
         ASSERT_TRUE(files.rename("DOC\\A.KE", "DOC\\A.$AA"));
         files.tick();
         files.addFile("doc\\A.KE", "theirs");
       },
       notRenewed, {"a.txt", "A.$AA", "A.KE"}, "theirs", "old"},
      // The name this run then moves aside holds the other's output, as new
      // as the input: it goes back, and is up to date.
      {"it wrote its own over the older output",
       [](FakeFileSystem& files) {
         files.tick();
         files.addFile("doc\\A.KE", "theirs");
       },
       notRenewed, {"a.txt", "A.KE"}, "theirs", "missing"},
  };
  forEachCase(kCases, [&](const Case& c) {
    FakeFileSystem files;
    files.addFile("doc\\A.KE", "old");
    files.tick();
    files.addFile("doc\\a.txt", "new\r\n");
    files.beforeNextRename([&files, &c] { c.other(files); });
    StringOutput standardOutput;
    StringOutput error;
    error.setWriteThrough(true);
    Reporter report(error);
    const RunProfile profile = toolProfile();
    const WrapSettings settings;
    ConversionJob job(files, standardOutput, report, profile, settings);
    std::string target = "doc\\*.txt";
    std::string pattern = "*.ke";
    std::string input = "doc\\a.txt";
    const OutputJob outputJob(target, pattern);
    const std::unique_ptr<platform::TextInput> in = files.openInput(input, 0);
    ASSERT_NE(nullptr, in);
    try {
      job.convertFile(*in, input.c_str(), outputJob);
    } catch (const FatalError& fatal) {
      ADD_FAILURE() << "fatal " << fatal.status << ": " << error.str();
    }
    EXPECT_EQ(c.err, error.str());
    EXPECT_EQ(c.names, files.names("doc"));
    EXPECT_EQ(c.output, files.contents("DOC\\A.KE").value_or("missing"));
    EXPECT_EQ(c.backup, files.contents("DOC\\A.$AA").value_or("missing"));
  });
}

}  // namespace
}  // namespace kestrune
