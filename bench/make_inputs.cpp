// Builds the inputs of bench/run.sh from a directory of Shift-JIS texts:
//   big.txt        the texts repeated to at least 50 MiB
//   five.txt       the first 5 MiB of it, ending at a line end
//   flat1000/      1,000 small texts, t0000.txt ...
//   flat10000/     10,000 small texts
//   aozora/        a tree shaped like the collection's own layout,
//                  cards/NNNNNN/files/NAME/NAME.txt, with thousands of files
// A small text is a run of whole lines taken from the texts, 512 bytes to
// 8 KiB long, so every file is well-formed Shift-JIS with CR LF line ends.
// The same corpus always gives the same files.
//
// With --many, instead, only
//   many/          500,000 files in 50,000 folders: d0000 ... d4999, each
//                  with 9 subfolders s0 ... s8, 10 files t0.txt ... t9.txt
//                  in every folder
//   many-texts/    16 small texts, which the files of many/ are hard links
//                  to, so that the tree takes little more disk than its
//                  folders
//
// With --collection, instead, only
//   collection/    a tree of the collection's own shape and size:
//                  cards/NNNNNN/files/NAME/NAME.txt, one text a folder,
//                  17,436 files in 19,457 folders; 1,010 cards, whose
//                  number of works ranges from one to hundreds, as an
//                  author's does
//   collection-texts/  64 texts, 2 KiB to 362 KiB, most of them a few KiB
//                  as the collection's are, which the files of
//                  collection/ are hard links to
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBigBytes = 50u << 20;
constexpr std::size_t kFiveBytes = 5u << 20;

std::string readCorpus(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::string text;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), {});
    // A text that ends without a line end must not glue onto the next.
    if (!text.empty() && text.back() != '\n') text += "\r\n";
  }
  return text;
}

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::cerr << "cannot write " << path << "\n";
    std::exit(1);
  }
}

// A reproducible sequence, the same on every machine.
struct Random {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state >> 33);
  }
};

class Slicer {
 public:
  explicit Slicer(const std::string& text) : text_(text) {
    lineStarts_.push_back(0);
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] == '\n') lineStarts_.push_back(i + 1);
    }
  }

  // Whole lines from a random line start, at least `minimum` bytes when the
  // text has them.
  std::string_view slice(Random& random, std::size_t minimum) const {
    const std::size_t first =
        lineStarts_[random.next() % lineStarts_.size()];
    const auto end = std::lower_bound(lineStarts_.begin(), lineStarts_.end(),
                                      first + minimum);
    const std::size_t last = end == lineStarts_.end() ? text_.size() : *end;
    return std::string_view(text_).substr(first, last - first);
  }

 private:
  const std::string& text_;
  std::vector<std::size_t> lineStarts_;
};

std::size_t smallSize(Random& random) { return 512 + random.next() % 7681; }

void makeFlat(const Slicer& slicer, const fs::path& dir, int count,
              std::uint64_t seed) {
  fs::create_directories(dir);
  Random random{seed};
  char name[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "t%04d.txt", i);
    writeFile(dir / name, slicer.slice(random, smallSize(random)));
  }
}

// cards/NNNNNN/files/ID_ruby_NNNN/ID_ruby_NNNN.txt: one to four works per
// card, as in the collection.
int makeTree(const Slicer& slicer, const fs::path& dir, int cards) {
  Random random{5};
  int files = 0;
  int work = 10;
  char card[16];
  char name[48];
  for (int c = 0; c < cards; ++c) {
    std::snprintf(card, sizeof card, "%06d", 35 + c * 7);
    const int works = 1 + static_cast<int>(random.next() % 4);
    for (int w = 0; w < works; ++w) {
      work += 1 + static_cast<int>(random.next() % 50);
      std::snprintf(name, sizeof name, "%d_ruby_%u", work,
                    1000 + random.next() % 30000);
      const fs::path folder = dir / "cards" / card / "files" / name;
      fs::create_directories(folder);
      writeFile(folder / (std::string(name) + ".txt"),
                slicer.slice(random, smallSize(random)));
      ++files;
    }
  }
  return files;
}

constexpr int kManyTops = 5000;
constexpr int kManySubs = 9;
constexpr int kManyFiles = 10;

int makeMany(const Slicer& slicer, const fs::path& out) {
  const fs::path texts = out / "many-texts";
  fs::create_directories(texts);
  Random random{7};
  std::vector<fs::path> sources;
  for (int i = 0; i < 16; ++i) {
    sources.push_back(texts / ("s" + std::to_string(i) + ".txt"));
    writeFile(sources.back(), slicer.slice(random, smallSize(random)));
  }
  int files = 0;
  const auto fill = [&](const fs::path& folder) {
    fs::create_directories(folder);
    for (int f = 0; f < kManyFiles; ++f) {
      fs::create_hard_link(sources[random.next() % sources.size()],
                           folder / ("t" + std::to_string(f) + ".txt"));
      ++files;
    }
  };
  char top[16];
  for (int t = 0; t < kManyTops; ++t) {
    std::snprintf(top, sizeof top, "d%04d", t);
    const fs::path folder = out / "many" / top;
    fill(folder);
    for (int s = 0; s < kManySubs; ++s) fill(folder / ("s" + std::to_string(s)));
  }
  return files;
}

constexpr int kCollectionCards = 1010;
constexpr int kCollectionFiles = 17436;
constexpr int kCollectionTexts = 64;

// The works of each card: at least one, the rest shared out by weights of
// a long tail: a third of the cards hold one work, most a few, some
// hundreds, and one a thousand or so.
std::vector<int> collectionWorks(Random& random) {
  std::vector<double> weights;
  double total = 0;
  for (int c = 0; c < kCollectionCards; ++c) {
    const double u = 0.004 + 0.996 * (random.next() % 100001) / 100000.0;
    weights.push_back(std::pow(u, -1.2) - 1);
    total += weights.back();
  }
  const int extra = kCollectionFiles - kCollectionCards;
  std::vector<int> works;
  std::vector<std::pair<double, int>> remainders;
  int given = 0;
  for (const double weight : weights) {
    const double share = weight * extra / total;
    works.push_back(1 + static_cast<int>(share));
    given += works.back() - 1;
    remainders.emplace_back(share - std::floor(share),
                            static_cast<int>(remainders.size()));
  }
  // What rounding down left over goes to the largest remainders.
  std::sort(remainders.rbegin(), remainders.rend());
  for (int i = 0; given < extra; ++i, ++given) ++works[remainders[i].second];
  return works;
}

int makeCollection(const Slicer& slicer, const fs::path& out) {
  const fs::path texts = out / "collection-texts";
  fs::create_directories(texts);
  Random random{11};
  std::vector<fs::path> sources;
  for (int i = 0; i < kCollectionTexts; ++i) {
    const double u = (i + 0.5) / kCollectionTexts;
    const auto bytes = static_cast<std::size_t>(2048 * std::exp2(7.5 * u * u));
    sources.push_back(texts / ("s" + std::to_string(i) + ".txt"));
    writeFile(sources.back(), slicer.slice(random, bytes));
  }
  const std::vector<int> works = collectionWorks(random);
  int files = 0;
  int card = 0;
  int work = 0;
  char cardName[16];
  char name[48];
  for (const int count : works) {
    card += 1 + static_cast<int>(random.next() % 3);
    std::snprintf(cardName, sizeof cardName, "%06d", card);
    const fs::path shelf = out / "collection" / "cards" / cardName / "files";
    for (int w = 0; w < count; ++w) {
      work += 1 + static_cast<int>(random.next() % 5);
      std::snprintf(name, sizeof name, "%d_ruby_%u", work,
                    100 + random.next() % 80000);
      const fs::path folder = shelf / name;
      fs::create_directories(folder);
      fs::create_hard_link(sources[random.next() % sources.size()],
                           folder / (std::string(name) + ".txt"));
      ++files;
    }
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  const bool many = argc == 4 && std::string_view(argv[1]) == "--many";
  const bool collection = argc == 4 && std::string_view(argv[1]) == "--collection";
  if (many || collection) {
    ++argv;
    --argc;
  }
  if (argc != 3) {
    std::cerr << "usage: make_inputs [--many | --collection] CORPUS_DIR OUTPUT_DIR\n";
    return 2;
  }
  const std::string text = readCorpus(argv[1]);
  if (text.empty()) {
    std::cerr << "no .txt files under " << argv[1] << "\n";
    return 1;
  }
  const fs::path out = argv[2];
  fs::create_directories(out);
  if (many) {
    const int files = makeMany(Slicer(text), out);
    std::cout << "inputs in " << out.string() << ": " << files << " files in "
              << kManyTops * (1 + kManySubs) << " folders\n";
    return 0;
  }
  if (collection) {
    const int files = makeCollection(Slicer(text), out);
    std::cout << "inputs in " << out.string() << ": " << files << " files in "
              << 1 + 2 * kCollectionCards + files << " folders\n";
    return 0;
  }

  std::string big;
  big.reserve(kBigBytes + text.size());
  while (big.size() < kBigBytes) big += text;
  writeFile(out / "big.txt", big);
  const std::size_t fiveEnd = big.rfind('\n', kFiveBytes - 1) + 1;
  writeFile(out / "five.txt", std::string_view(big).substr(0, fiveEnd));

  const Slicer slicer(text);
  makeFlat(slicer, out / "flat1000", 1000, 1);
  makeFlat(slicer, out / "flat10000", 10000, 2);
  const int treeFiles = makeTree(slicer, out / "aozora", 1600);
  std::cout << "inputs in " << out.string() << ": big.txt " << big.size()
            << " bytes, five.txt " << fiveEnd << " bytes, 1000 and 10000 "
            << "small texts, a tree of " << treeFiles << " files\n";
  return 0;
}
