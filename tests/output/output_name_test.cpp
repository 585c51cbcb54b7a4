#include "output/output_name.h"

#include "dospath/path_helpers.h"
#include "output/output_job.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/case_table.h"


namespace kestrune {
namespace {

using kestrune::testing::forEachCase;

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
  const auto label = [](const Case& c) {
    return ::testing::Message() << "pattern \"" << c.pattern << "\" " << c.nameWidth << "+"
                                << c.extensionWidth;
  };
  forEachCase(kCases, label, [&](const Case& c) {
    EXPECT_EQ(c.form, render(toEightThreeForm(c.pattern, c.nameWidth,
                                              c.extensionWidth)));
  });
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
  forEachCase(kCases, &Case::pattern, [&](const Case& c) {
    EXPECT_EQ(c.outright, namesFileOutright(c.pattern));
  });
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
    const OutputJob job(target, pattern);
    // The input as a run shows it.
    std::vector<char> shown = writable(input);
    dospath::upperCasePath(shown.data());
    const std::vector<char> before = shown;
    const OutputPath output = deriveOutputPath(job, shown.data(), withTargetDirectory);
    EXPECT_EQ(before, shown) << "the input path is read, not changed";
    if (output.tooLong) return output.toFile ? "(too long, yet a path)" : "(too long)";
    if (!output.toFile) return "(none)";
    return output.path;
  }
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
  const auto label = [](const Case& c) {
    return ::testing::Message() << c.target << " " << c.input << " " << c.pattern
                                << " in the target's directory " << c.withTargetDirectory;
  };
  forEachCase(kCases, label, [&](const Case& c) {
    EXPECT_EQ(c.output, derive(c.target, c.input, c.pattern, c.withTargetDirectory));
  });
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
  const auto label = [](const Case& c) {
    return ::testing::Message() << c.input << " under " << c.pattern;
  };
  forEachCase(kCases, label, [&](const Case& c) {
    EXPECT_EQ(c.output, derive("*.TXT", c.input, c.pattern, false));
  });
}

TEST_F(DeriveOutputPathTest, UpperCasesEveryTextButNotTwoByteCharacters) {
  // docソ\*.txt and docソ\aッb.txt: ソ is 83 5C, ッ is 83 62.
  EXPECT_EQ("DOC\x83\x5C\\A\x83\x62" "B.KE",
            derive("doc\x83\x5C\\*.txt", "doc\x83\x5C\\a\x83\x62" "b.txt", "*.ke", true));
  // The job holds its texts in that form, made once for all its inputs.
  const OutputJob job("doc\x83\x62\\*.txt", "out\x83\x62\\*.ke");
  EXPECT_STREQ("DOC\x83\x62\\*.TXT", job.targetName());
  EXPECT_STREQ("OUT\x83\x62\\*.KE", job.outputPattern());
  EXPECT_EQ(6, job.targetDirectoryLength());
  EXPECT_EQ(6, job.patternDirectoryLength());
}

TEST_F(DeriveOutputPathTest, NoPatternNamesStandardOutput) {
  const OutputJob job("doc\\*.txt", std::nullopt);
  const OutputPath output = deriveOutputPath(job, "DOC\\A.TXT", true);
  EXPECT_FALSE(output.toFile);
  EXPECT_FALSE(output.tooLong);
  EXPECT_EQ(nullptr, job.outputPattern());
}

TEST_F(DeriveOutputPathTest, StandardInputIsWrittenOnlyToAPatternThatNamesAFile) {
  struct Case {
    const char* pattern;
    const char* output;
  };
  const Case kCases[] = {
      {"out.txt", "OUT.TXT"},
      {"sub\\out.txt", "SUB\\OUT.TXT"},
      {"*.ke", nullptr},
      {"out\\", nullptr},
  };
  forEachCase(kCases, &Case::pattern, [&](const Case& c) {
    const OutputJob job(std::nullopt, c.pattern);
    const OutputPath output = deriveOutputPath(job, nullptr, true);
    EXPECT_FALSE(output.tooLong);
    EXPECT_EQ(c.output != nullptr, output.toFile);
    if (c.output != nullptr) {
      EXPECT_EQ(c.output, output.path);
    }
  });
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
  const auto label = [](const Case& c) {
    return ::testing::Message() << c.prefix << " + " << c.patternDir << " + " << c.subdir;
  };
  forEachCase(kCases, label, [&](const Case& c) {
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
  });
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
  const auto label = [](const StandardInputCase& c) { return c.pattern.size(); };
  forEachCase(kStandardInput, label, [&](const StandardInputCase& c) {
    const OutputJob job(std::nullopt, c.pattern);
    const OutputPath output = deriveOutputPath(job, nullptr, false);
    EXPECT_EQ(!c.accepted, output.tooLong);
    EXPECT_EQ(c.accepted, output.toFile);
    if (c.accepted) {
      EXPECT_EQ(c.pattern, output.path);
    }
  });
}

}  // namespace
}  // namespace kestrune
