#include "output/output_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>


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
  // "(none)" when there is no path, "(too long)" when the host could not
  // take it.
  std::string derive(const std::string& target, const std::string& input,
                     const std::string& pattern, bool withTargetDirectory) {
    target_ = writable(target);
    input_ = writable(input);
    pattern_ = writable(pattern);
    job_ = OutputJob{};
    job_.targetName = target_.data();
    job_.outputPattern = pattern_.data();
    bool tooLong = true;
    const char* path = deriveOutputPath(job_, input_.data(), withTargetDirectory, tooLong);
    if (tooLong) return path == nullptr ? "(too long)" : "(too long, yet a path)";
    if (path == nullptr) return "(none)";
    EXPECT_EQ(job_.pathBuffer, path);
    return path;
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

  bool tooLong = true;
  EXPECT_EQ(nullptr, deriveOutputPath(job, input.data(), true, tooLong));
  EXPECT_FALSE(tooLong);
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
    bool tooLong = true;
    const char* path = deriveOutputPath(job, nullptr, true, tooLong);
    EXPECT_FALSE(tooLong);
    if (c.output == nullptr) {
      EXPECT_EQ(nullptr, path);
    } else {
      ASSERT_EQ(job.pathBuffer, path);
      EXPECT_STREQ(c.output, path);
    }
    EXPECT_STREQ(c.patternAfter, pattern.data());
  }
}

TEST_F(DeriveOutputPathTest, DirectoryBytesOverTheLimitAreRefused) {
  // Prefix, pattern directory and subdirectory, split in several ways, sum
  // to 4,090, so that the name A.TXT fills a path of 4,095 bytes exactly
  // (accepted), or to 4,091 (too long). Directory names stay within 255
  // bytes, as a host's do.
  struct Case {
    int prefix, patternDir, subdir;
    bool accepted;
  };
  const Case kCases[] = {
      {0, 4090, 0, true},    {0, 4091, 0, false},   {4090, 0, 0, true},
      {0, 4, 4086, true},    {0, 4, 4087, false},   {1400, 1400, 1290, true},
      {1400, 1400, 1291, false}, {1000, 0, 0, true}, {0, 4095, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.prefix << " + " << c.patternDir
                                      << " + " << c.subdir);
    // Each part is a run of directories of up to 200 bytes, each closed by
    // a separator.
    auto dir = [](int length) {
      std::string part;
      while (static_cast<int>(part.size()) < length) {
        const int left = length - static_cast<int>(part.size());
        const int take = left > 201 ? (left - 201 >= 2 ? 201 : 199) : left;
        part += std::string(static_cast<std::size_t>(take - 1), 'D') + "\\";
      }
      return part;
    };
    const std::string target = dir(c.prefix) + "*.TXT";
    const std::string name = "A.TXT";
    const std::string input = dir(c.prefix) + dir(c.subdir) + name;
    const std::string pattern = dir(c.patternDir) + "*.*";
    const bool withTargetDirectory = c.prefix > 0;
    const std::string expected =
        dir(c.prefix) + dir(c.patternDir) + dir(c.subdir) + name;
    if (c.accepted) {
      if (c.prefix + c.patternDir + c.subdir == 4090) {
        ASSERT_EQ(4095u, expected.size());
      }
      EXPECT_EQ(expected, derive(target, input, pattern, withTargetDirectory));
    } else {
      EXPECT_EQ("(too long)", derive(target, input, pattern, withTargetDirectory));
    }
  }
}

TEST_F(DeriveOutputPathTest, ALongNameThatWouldNotFitIsRefused) {
  std::string dir4082;
  while (dir4082.size() < 4082) dir4082 += std::string(dir4082.size() + 200 < 4082 ? 199 : 4081 - dir4082.size(), 'D') + "\\";
  ASSERT_EQ(4082u, dir4082.size());
  // 4,082 directory bytes and a 13-byte name fill the buffer exactly.
  EXPECT_EQ(dir4082 + "ABCDEFGHI.TXT",
            derive("*.TXT", "ABCDEFGHI.TXT", dir4082 + "*.*", false));
  EXPECT_EQ("(too long)", derive("*.TXT", "ABCDEFGHIJ.TXT", dir4082 + "*.*", false));
  // A pattern whose own name is too long for what is left.
  EXPECT_EQ("(too long)",
            derive("*.TXT", "A.TXT", dir4082 + std::string(14, 'N'), false));
  // A name of 255 bytes is a host's longest; one more is refused, however
  // short the path.
  const std::string base251(251, 'N');
  EXPECT_EQ("OUT\\" + base251 + ".KE", derive("*.TXT", base251 + ".TXT", "OUT\\*.KE", false));
  EXPECT_EQ("(too long)", derive("*.TXT", base251 + "NN.TXT", "OUT\\*.KE", false));
  // Standard input written to a pattern of 4,096 bytes, or to one whose
  // name is 256 bytes long.
  struct StandardInputCase {
    std::string pattern;
    bool accepted;
  };
  const StandardInputCase kStandardInput[] = {
      {dir4082 + std::string(13, 'N'), true},
      {dir4082 + std::string(14, 'N'), false},
      {"OUT\\" + std::string(255, 'N'), true},
      {"OUT\\" + std::string(256, 'N'), false},
  };
  for (const StandardInputCase& c : kStandardInput) {
    SCOPED_TRACE(c.pattern.size());
    std::vector<char> pattern = writable(c.pattern);
    OutputJob job;
    job.outputPattern = pattern.data();
    bool tooLong = false;
    const char* path = deriveOutputPath(job, nullptr, false, tooLong);
    EXPECT_EQ(!c.accepted, tooLong);
    if (c.accepted) {
      EXPECT_EQ(c.pattern, path);
    } else {
      EXPECT_EQ(nullptr, path);
    }
  }
}

}  // namespace
}  // namespace kestrune
