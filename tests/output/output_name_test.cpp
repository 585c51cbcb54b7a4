#include "output/output_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "report/fatal.h"

namespace kestrune {
namespace {

// A form as text, each blank shown as "·" so that it differs from a space.
std::string render(const NameForm& form) {
  std::string out;
  for (FormCell c : form.cells) {
    if (c == kBlank) {
      out += "\xC2\xB7";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TEST(EightThreeFormTest, ReadsPatternsPositionByPosition) {
  struct Case {
    const char* pattern;
    int nameWidth, extensionWidth;
    const char* form;
  };
  const Case kCases[] = {
      {"*.KE", 8, 3, "????????KE·"},
      {"", 8, 3, "???????????"},
      {"*", 8, 3, "????????···"},
      {"*.*", 8, 3, "???????????"},
      {"X??.K*", 8, 3, "X??·····K??"},
      {"??Z*.K", 8, 3, "??Z?????K··"},
      {"NEW.DOC", 8, 3, "NEW·····DOC"},
      {".KE", 8, 3, "········KE·"},
      // What lies between the name's "*" and the "." is read as extension.
      {"A*B.KE", 8, 3, "A???????B.K"},
      // A name longer than its field runs on; a "." there is a character.
      {"ABCDEFGHIJ", 8, 3, "ABCDEFGHIJ·"},
      {"A.B.C", 8, 3, "A·······B.C"},
      {"A B.KE", 8, 3, "A B·····KE·"},
      // Widened fields, as for a long input name.
      {"*.KE", 11, 4, "???????????KE··"},
      {"X??.K*", 11, 3, "X??········K??"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "pattern \"" << c.pattern << "\" "
                                      << c.nameWidth << "+" << c.extensionWidth);
    EXPECT_EQ(c.form, render(toEightThreeForm(c.pattern, c.nameWidth,
                                              c.extensionWidth)));
  }
}

TEST(EightThreeFormTest, MergeKeepsTheDotAndDropsBlanks) {
  // README under *.*: no extension, but the "." stays.
  const NameForm input = toEightThreeForm("README");
  EXPECT_EQ("README.", mergeEightThree(input, toEightThreeForm("*.*")));
  EXPECT_EQ(".", mergeEightThree(input, toEightThreeForm(".")));
  // A narrower input form counts as blank where it has no position.
  EXPECT_EQ("README.X", mergeEightThree(input, toEightThreeForm("*.X??", 12, 3)));
}

TEST(NamesFileOutrightTest, OnlyANonEmptyNameWithoutWildcards) {
  struct Case {
    const char* pattern;
    bool outright;
  };
  const Case kCases[] = {
      {"OUT.TXT", true},  {"out", true},    {"SUB\\OUT.TXT", true},
      {"D:X", true},      {"*.ke", false},  {"OUT?.TXT", false},
      {"OUT\\", false},   {"D:", false},    {"", false},
      {"SUB\\*", false},  {nullptr, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << "pattern " << (c.pattern ? c.pattern : "(none)"));
    EXPECT_EQ(c.outright, namesFileOutright(c.pattern));
  }
}

// Deriving mutates the texts it is given, so every case owns writable copies.
class DeriveOutputPathTest : public ::testing::Test {
 protected:
  static std::vector<char> writable(const std::string& s) {
    return std::vector<char>(s.c_str(), s.c_str() + s.size() + 1);
  }

  // Derives with the pattern placed in the target's directory or not;
  // "(none)" when there is no path.
  std::string derive(const std::string& target, const std::string& input,
                     const std::string& pattern, bool withTargetDirectory) {
    target_ = writable(target);
    input_ = writable(input);
    pattern_ = writable(pattern);
    job_ = OutputJob{};
    job_.targetName = target_.data();
    job_.outputPattern = pattern_.data();
    const char* path = deriveOutputPath(job_, input_.data(), withTargetDirectory);
    if (path == nullptr) return "(none)";
    EXPECT_EQ(job_.pathBuffer, path);
    return path;
  }

  // How the derivation ends the process: its status, and whether an end
  // line would still be written; "returned" when it does not end it.
  std::string endOf(const std::string& target, const std::string& input,
                    const std::string& pattern, bool withTargetDirectory) {
    try {
      derive(target, input, pattern, withTargetDirectory);
    } catch (const FatalError& e) {
      return describe(e);
    }
    return "returned";
  }
  static std::string describe(const FatalError& e) {
    return "status " + std::to_string(e.status) + (e.endLine ? " with" : " without") +
           " end line";
  }

  std::vector<char> target_, input_, pattern_;
  OutputJob job_;
};

TEST_F(DeriveOutputPathTest, ComposesPrefixPatternSubdirectoryAndName) {
  struct Case {
    const char* target;
    const char* input;
    const char* pattern;
    bool withTargetDirectory;
    const char* output;
  };
  const Case kCases[] = {
      {"DOC\\*.TXT", "DOC\\A.TXT", "*.KE", true, "DOC\\A.KE"},
      {"DOC\\*.TXT", "DOC\\SUB\\B.TXT", "*.KE", true, "DOC\\SUB\\B.KE"},
      {"DOC\\*.TXT", "DOC\\SUB\\B.TXT", "OUT\\*.KE", false, "OUT\\SUB\\B.KE"},
      {"DOC\\*.TXT", "DOC\\SUB\\B.TXT", "OUT\\*.KE", true, "DOC\\OUT\\SUB\\B.KE"},
      {"doc\\*.txt", "DOC\\A.TXT", "*.ke", true, "DOC\\A.KE"},
      {"C:*.TXT", "C:A.TXT", "*.KE", true, "C:A.KE"},
      {"C:\\DOC\\*.TXT", "C:\\DOC\\SUB\\NOTE.TXT", "D:\\OUT\\*.*", false,
       "D:\\OUT\\SUB\\NOTE.TXT"},
      {"*.TXT", "A.TXT", "OUT\\", false, "OUT\\A.TXT"},
      {"*.TXT", "A.TXT", "*", false, "A."},
      {"*.TXT", "ABCDEF.TXT", "X??.K*", false, "XBC.KXT"},
      {"*.TXT", "ABCDEF.TXT", "??Z*.K", false, "ABZDEF.K"},
      {"*.TXT", "ABCDEF.TXT", "NEW.DOC", false, "NEW.DOC"},
      {"*.TXT", "A.T", "*.??K", false, "A.TK"},
      {"*.TXT", "A.TXT", "*.K", false, "A.K"},
      {"*.TXT", "ABCDEF.TXT", "A*B.KE", false, "ABCDEF.B.K"},
      {"*", "README", "*.*", false, "README."},
      // Behind a prefix the pattern's drive is lost.
      {"DOC\\*.TXT", "DOC\\A.TXT", "D:*.KE", true, "DOC\\A.KE"},
      {"*.TXT", "A.TXT", "D:*.KE", true, "D:A.KE"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.target << " " << c.input << " "
                                      << c.pattern << " in the target's directory "
                                      << c.withTargetDirectory);
    EXPECT_EQ(c.output, derive(c.target, c.input, c.pattern, c.withTargetDirectory));
  }
}

TEST_F(DeriveOutputPathTest, LongNamesWidenTheFields) {
  struct Case {
    const char* input;
    const char* pattern;
    const char* output;
  };
  const Case kCases[] = {
      {"53194_ruby_44732.txt", "*.KE", "53194_RUBY_44732.KE"},
      {"chapter.one.txt", "*.*", "CHAPTER.ONE.TXT"},
      {"chapter.one.txt", "*.KE", "CHAPTER.ONE.KE"},
      {"chapter-one.txt", "X??.K*", "XHA.KXT"},
      {"notes.markdown", "*.*", "NOTES.MARKDOWN"},
      {"a.txt", "verylongname.text", "VERYLONGNAME.TEXT"},
      {".profile", "*.*", ".PROFILE"},
      // A space is a character, not a blank.
      {"my notes.txt", "*.KE", "MY NOTES.KE"},
      // The input's own "*" and "?" are characters, not wildcards.
      {"a*b.txt", "*.KE", "A*B.KE"},
      {"a?b.txt", "*.KE", "A?B.KE"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.input << " under " << c.pattern);
    EXPECT_EQ(c.output, derive("*.TXT", c.input, c.pattern, false));
  }
}

TEST_F(DeriveOutputPathTest, UpperCasesWhatItMeasuresButNotTwoByteCharacters) {
  // docソ\*.txt and docソ\aッb.txt: ソ is 83 5C, ッ is 83 62.
  EXPECT_EQ("DOC\x83\x5C\\A\x83\x62" "B.KE",
            derive("doc\x83\x5C\\*.txt", "doc\x83\x5C\\a\x83\x62" "b.txt", "*.ke", true));
  EXPECT_STREQ("DOC\x83\x5C\\*.TXT", target_.data());
  EXPECT_STREQ("DOC\x83\x5C\\A\x83\x62" "B.TXT", input_.data());
  EXPECT_STREQ("*.KE", pattern_.data());
  // Upper-cased also where the target is left out of the path.
  derive("doc\\*.txt", "doc\\a.txt", "out\\*.ke", false);
  EXPECT_STREQ("DOC\\*.TXT", target_.data());
}

TEST_F(DeriveOutputPathTest, NoPatternTouchesNothing) {
  std::vector<char> target = writable("doc\\*.txt");
  std::vector<char> input = writable("doc\\a.txt");
  OutputJob job;
  job.targetName = target.data();
  std::memset(job.pathBuffer, 'x', sizeof job.pathBuffer);

  EXPECT_EQ(nullptr, deriveOutputPath(job, input.data(), true));
  EXPECT_STREQ("doc\\*.txt", target.data());
  EXPECT_STREQ("doc\\a.txt", input.data());
  EXPECT_EQ(std::string(sizeof job.pathBuffer, 'x'),
            std::string(job.pathBuffer, sizeof job.pathBuffer));
}

TEST_F(DeriveOutputPathTest, StandardInputIsWrittenOnlyToAPatternThatNamesAFile) {
  struct Case {
    const char* pattern;
    const char* output;
    const char* patternAfter;
  };
  const Case kCases[] = {
      {"out.txt", "OUT.TXT", "OUT.TXT"},
      {"sub\\out.txt", "SUB\\OUT.TXT", "SUB\\OUT.TXT"},
      {"*.ke", nullptr, "*.ke"},
      {"out\\", nullptr, "out\\"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "pattern " << c.pattern);
    std::vector<char> pattern = writable(c.pattern);
    OutputJob job;
    job.outputPattern = pattern.data();
    const char* path = deriveOutputPath(job, nullptr, true);
    if (c.output == nullptr) {
      EXPECT_EQ(nullptr, path);
    } else {
      ASSERT_EQ(job.pathBuffer, path);
      EXPECT_STREQ(c.output, path);
    }
    EXPECT_STREQ(c.patternAfter, pattern.data());
  }
}

TEST_F(DeriveOutputPathTest, DirectoryBytesOverTheLimitEndTheProcess) {
  // Prefix, pattern directory and subdirectory, split in several ways, sum
  // to 115 (accepted) or 116 (status 255).
  struct Case {
    int prefix, patternDir, subdir;
    bool accepted;
  };
  const Case kCases[] = {
      {0, 115, 0, true},   {0, 116, 0, false}, {115, 0, 0, true},
      {0, 4, 111, true},   {0, 4, 112, false}, {40, 40, 35, true},
      {40, 40, 36, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.prefix << " + " << c.patternDir
                                      << " + " << c.subdir);
    // Each part is a run of letters closed by a separator.
    auto dir = [](int length) {
      return length == 0 ? std::string() : std::string(length - 1, 'D') + "\\";
    };
    const std::string target = dir(c.prefix) + "*.TXT";
    // A rejected case gets a short name, which alone would still fit.
    const std::string name = c.accepted ? "ABCDEFGH.TXT" : "A.TXT";
    const std::string input = dir(c.prefix) + dir(c.subdir) + name;
    const std::string pattern = dir(c.patternDir) + "*.*";
    const bool withTargetDirectory = c.prefix > 0;
    if (c.accepted) {
      // The widest 8.3 name still fits: 127 bytes and the terminator.
      const std::string expected =
          dir(c.prefix) + dir(c.patternDir) + dir(c.subdir) + name;
      ASSERT_EQ(127u, expected.size());
      EXPECT_EQ(expected, derive(target, input, pattern, withTargetDirectory));
    } else {
      EXPECT_EQ("status 255 without end line",
                endOf(target, input, pattern, withTargetDirectory));
    }
  }
}

TEST_F(DeriveOutputPathTest, ALongNameThatWouldNotFitEndsTheProcess) {
  const std::string dir114 = std::string(113, 'D') + "\\";
  // 114 directory bytes and a 13-byte name fill the buffer exactly.
  EXPECT_EQ(dir114 + "ABCDEFGHI.TXT",
            derive("*.TXT", "ABCDEFGHI.TXT", dir114 + "*.*", false));
  EXPECT_EQ("status 255 without end line",
            endOf("*.TXT", "ABCDEFGHIJ.TXT", dir114 + "*.*", false));
  // A pattern whose own name is too long for what is left.
  EXPECT_EQ("status 255 without end line",
            endOf("*.TXT", "A.TXT", "OUT\\" + std::string(130, 'N'), false));
  // Standard input written to a pattern of 128 bytes.
  std::vector<char> pattern = writable(std::string(128, 'N'));
  OutputJob job;
  job.outputPattern = pattern.data();
  try {
    deriveOutputPath(job, nullptr, false);
    ADD_FAILURE() << "a 128-byte path was accepted";
  } catch (const FatalError& e) {
    EXPECT_EQ("status 255 without end line", describe(e));
  }
}

}  // namespace
}  // namespace kestrune
