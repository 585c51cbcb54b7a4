// Converting the inputs of a target list on several threads, with the
// messages, files and end of a run that converts them one by one.
//
// The threads only read inputs and write outputs under no name. Whatever
// depends on what earlier inputs did to the file system (the directories
// made, the up-to-date test, the backup, whether the name can be created)
// is decided on this thread, in list order, when the input's turn comes;
// what a thread guessed is then used, or thrown away and done again here.
// The one thing a thread cannot take back is what it read: an input whose
// name an output still to be committed may take is left to its turn.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dospath/character_walk.h"
#include "dospath/program_path.h"
#include "dospath/path_helpers.h"
#include "dospath/path_limits.h"
#include "platform/scratch_output.h"
#include "targets/target_processing.h"
#include "wrap/line_wrapper.h"

namespace kestrune {
namespace {

// What committing an output to `path` may change is known by keys of
// names: the name itself ('L'), the backup names of its stem ('S'), and the
// directories it may make ('D'). A key is a 64-bit hash (FNV-1a) of the
// folded name, ended by a byte for what it stands for, so that a name costs
// one pass and no allocation. Two names that share a key (for a pair, a
// chance in 2^64) cost time, never a result: a pending key only ever holds
// an input, or a directory, back for its turn.
using NameKey = std::uint64_t;

// One input of the list on its way.
struct Item {
  enum class Outcome {
    kWaiting,   // not done by a thread yet
    kInTurn,    // everything is done when its turn comes
    kRefused,   // the input could not be opened
    kUpToDate,  // the output looked up to date: nothing converted
    kStaged,    // converted into `staged`
    kScratch,   // converted into `scratch`: standard output, or no staging
  };

  TargetEntry* entry = nullptr;
  std::size_t number = 0;  // in the list
  // The entry's path, derived as the output name derivation leaves it
  // (upper case); entry->path stays as found, as the input is opened.
  std::string path;
  std::string output;
  const char* outputPath = nullptr;  // into `output`; null: standard output
  bool tooLong = false;
  // No output still pending can touch this one's name: what a thread
  // finds there holds until its turn.
  bool trusted = false;
  std::vector<NameKey> touches;  // of the names its commit may change
  // The directories of the output that no earlier input needs, which its
  // thread may make before its turn (outermost first), and those it made:
  // reported as made in its turn, removed if the run ends before it.
  std::vector<std::string> aheadDirectories;
  std::vector<std::string> madeAhead;
  // The number + 1 of the item that makes the directories above these
  // (0: none), whose thread is waited for first.
  std::size_t directoriesAfter = 0;
  std::atomic<bool> directoriesDone{false};

  // Stored by the thread that did the item, last, and read by the one that
  // commits it: everything else it wrote is seen with it.
  std::atomic<Outcome> outcome{Outcome::kWaiting};
  platform::Refusal refusal;
  ConversionJob::OutputState seen;
  std::unique_ptr<platform::OutputFile> staged;
  bool placed = false;  // `staged` was created for its name
  std::unique_ptr<platform::ScratchOutput> scratch;
  bool readError = false;
  std::uint16_t permissions = platform::FileSystem::kNewFilePermissions;

  void reset() {
    refusal = {};
    outcome.store(Outcome::kWaiting, std::memory_order_relaxed);
    readError = false;
    placed = false;
    touches.clear();
    aheadDirectories.clear();
    madeAhead.clear();
    directoriesAfter = 0;
  }
};

// The file entries of a list and its nested lists, in processing order.
class ListWalk {
 public:
  explicit ListWalk(TargetList& list) { stack_.push_back({list.begin(), list.end()}); }

  TargetEntry* next() {
    while (!stack_.empty()) {
      Level& level = stack_.back();
      if (level.at == level.end) {
        stack_.pop_back();
        continue;
      }
      TargetEntry& entry = *level.at++;
      if (entry.nestedList != nullptr) {
        stack_.push_back({entry.nestedList->begin(), entry.nestedList->end()});
        continue;
      }
      return &entry;
    }
    return nullptr;
  }

 private:
  struct Level {
    std::vector<TargetEntry>::iterator at;
    std::vector<TargetEntry>::iterator end;
  };
  std::vector<Level> stack_;
};

// The last component of a program path: after its last separator, else
// after any drive. Two paths that reach one file through other directory
// spellings still share it.
std::string_view lastComponent(std::string_view path) {
  std::optional<std::size_t> slash;
  std::optional<std::size_t> colon;
  dospath::forEachCharacterStart(path, 0, [&](std::size_t i) {
    if (path[i] == '\\') slash = i;
    if (path[i] == ':' && !colon) colon = i;
    return true;
  });
  if (slash) return path.substr(*slash + 1);
  return colon ? path.substr(*colon + 1) : path;
}

constexpr NameKey kHashStart = 14695981039346656037ULL;
constexpr NameKey hashStep(NameKey hash, unsigned char byte) {
  return (hash ^ byte) * 1099511628211ULL;
}

// The three keys of one name, which begins a character.
struct NameKeys {
  explicit NameKeys(std::string_view name) {
    NameKey hash = kHashStart;
    NameKey stem = 0;
    bool dotted = false;
    dospath::forEachFoldedByte(name, [&](std::size_t, char byte, bool start) {
      if (start && byte == '.') {
        stem = hash;
        dotted = true;
      }
      hash = hashStep(hash, static_cast<unsigned char>(byte));
      return true;
    });
    asName = hashStep(hash, 'L');
    asStem = hashStep(dotted ? stem : hash, 'S');
    asDirectory = hashStep(hash, 'D');
  }
  NameKey asName;
  NameKey asStem;
  NameKey asDirectory;
};

// Adds to `keys` those of the directories of `outputPath`: every name that
// the file system takes it apart into but the last.
void addDirectoryKeys(const char* outputPath, std::vector<NameKey>& keys) {
  std::string_view previous;
  dospath::forEachComponent(dospath::withoutDrive(outputPath), [&](std::string_view name) {
    if (!previous.empty()) keys.push_back(NameKeys(previous).asDirectory);
    previous = name;
  });
}

class Pipeline {
 public:
  Pipeline(platform::FileSystem& files, ConversionJob& conversion, Reporter& report,
           std::uint16_t inputOpenMode, int jobs)
      : files_(files),
        conversion_(conversion),
        report_(report),
        inputOpenMode_(inputOpenMode),
        // Enough ahead to keep every thread busy while a long input holds
        // up the commits, or while many inputs need nothing but a look
        // (outputs up to date: each refill and each thread put to sleep
        // and woken costs the commits more than such an input).
        items_(static_cast<std::size_t>(std::clamp(jobs * 16, 16, 192))),
        // Few enough outputs written ahead that their buffers stay within
        // the run's memory, and staged files within the handful of signal
        // cleanup slots when they have names.
        mostWritten_(static_cast<std::size_t>(std::clamp(jobs * 4, 16, 48))),
        // More threads than outputs ahead would only wait.
        mostThreads_(std::min(static_cast<std::size_t>(jobs), mostWritten_)) {
    threads_.reserve(mostThreads_);
    while (threads_.size() < std::min(mostThreads_, kFirstThreads) && addThread()) {
    }
  }

  ~Pipeline() {
    stopping_.store(true);
    {
      const std::lock_guard<std::mutex> hold(sleep_);
      wake_.notify_all();
    }
    for (std::thread& thread : threads_) thread.join();
    // Ended by a fatal error: what the items still pending made is taken
    // back, the last first, as a directory may hold an earlier one's.
    for (std::size_t n = dispatched_.load(); n > committed_.load(); --n) {
      Item& item = items_[(n - 1) % items_.size()];
      item.staged.reset();
      item.scratch.reset();
      removeMadeAhead(item);
    }
  }

  bool started() const { return !threads_.empty(); }

  // False when the host gives no more threads.
  bool addThread() {
    try {
      threads_.emplace_back([this] { work(); });
      return true;
    } catch (const std::system_error&) {
      mostThreads_ = threads_.size();
      return false;
    }
  }

  std::int64_t run(TargetList& list, const OutputJob& job) {
    ListWalk walk(list);
    std::int64_t handled = 0;
    bool listEnded = false;
    std::size_t dispatched = 0;
    for (std::size_t committed = 0;; committed_.store(++committed)) {
      // Refilled by halves: the threads then find work waiting, and a
      // sleeping one is woken once for many items.
      if (!listEnded && dispatched - committed <= items_.size() / 2) {
        while (dispatched - committed < items_.size()) {
          TargetEntry* entry = walk.next();
          if (entry == nullptr) {
            listEnded = true;
            break;
          }
          dispatch(items_[dispatched % items_.size()], *entry, job, dispatched);
          dispatched_.store(++dispatched);
        }
        // One sleeper is woken here; each thread that takes an item wakes
        // the next while items wait (claim), so that the waking, which
        // costs the host tens of microseconds a thread, is not done on
        // this thread, which the commits are waiting for.
        if (sleepers_.load() > 0) {
          const std::lock_guard<std::mutex> hold(sleep_);
          wake_.notify_one();
        }
      }
      if (committed == dispatched) return handled;
      Item& item = items_[committed % items_.size()];
      awaitDone(item, committed);
      if (commit(item, job)) ++handled;
      for (const NameKey key : item.touches) {
        const auto pending = pendingNames_.find(key);
        if (--pending->second == 0) pendingNames_.erase(pending);
      }
      if (item.staged != nullptr || item.scratch != nullptr) {
        const std::lock_guard<std::mutex> hold(spentLock_);
        if (item.staged != nullptr) spentOutputs_.push_back(std::move(item.staged));
        if (item.scratch != nullptr) spentScratches_.push_back(std::move(item.scratch));
        anySpent_.store(true, std::memory_order_relaxed);
      }
      item.reset();
    }
  }

 private:
  // Waking a thread that sleeps costs the host far more than an item takes
  // here, so a waiting thread first spins and yields for a while.
  static constexpr int kSpins = 20;
  // The threads a pipeline starts with. Where an input takes a thread
  // little more than its questions to the file system (outputs up to
  // date, small files), a few keep the commits busy and more only queue
  // for the file system's lock: on 15 cores, the up-to-date run over
  // 10,000 files took 55 ms on 4 threads and 100 ms on 15, and converting
  // ran no faster on 15 than on 4 to 6. More threads are started, up to
  // the jobs allowed, while the commits wait for inputs that threads are
  // still converting and others wait to be taken (awaitDone).
  static constexpr std::size_t kFirstThreads = 6;
  // More start when the commits waited for kStreakToGrow inputs in a row,
  // each within kWaitsNear inputs of the one before.
  static constexpr std::size_t kWaitsNear = 8;
  static constexpr int kStreakToGrow = 3;

  void dispatch(Item& item, TargetEntry& entry, const OutputJob& job, std::size_t number) {
    item.entry = &entry;
    item.number = number;
    item.path = entry.path;
    // One buffer to derive into, copied out: the whole buffer per item
    // cost more than the rest of its dispatch, and memory for every item
    // of the ring.
    if (deriving_.targetName != job.targetName || deriving_.outputPattern != job.outputPattern) {
      deriving_ = OutputJob{job.targetName, job.outputPattern};
    }
    item.trusted = false;
    item.seen = {};
    const char* const derived =
        conversion_.deriveOutput(item.path.data(), deriving_, item.tooLong);
    item.output.assign(derived != nullptr ? derived : "");
    item.outputPath = derived != nullptr ? item.output.c_str() : nullptr;
    // An output still to be committed may replace this input or move it
    // aside: what a thread read now would not be what its turn reads.
    const bool inTurn =
        item.tooLong || pending(NameKeys(lastComponent(item.path.c_str())).asName);
    if (item.outputPath != nullptr) {
      const NameKeys keys(lastComponent(item.outputPath));
      item.trusted =
          !pending(keys.asName) && !pending(keys.asStem) && !pending(keys.asDirectory);
      noteDirectories(item, number, inTurn);
      item.touches.push_back(keys.asName);
      item.touches.push_back(keys.asStem);
      addDirectoryKeys(item.outputPath, item.touches);
      for (const NameKey key : item.touches) ++pendingNames_[key];
    }
    item.directoriesDone.store(item.aheadDirectories.empty(), std::memory_order_relaxed);
    if (inTurn) item.outcome.store(Item::Outcome::kInTurn, std::memory_order_relaxed);
  }

  // The directories that the run of one job tries first in this item's
  // turn (as no earlier output lies in them) are this item's to make. Its
  // thread may make them ahead, as nothing that an earlier turn does then
  // finds them there, unless an output still pending may take one of their
  // names, for itself or for a backup.
  void noteDirectories(Item& item, std::size_t number, bool inTurn) {
    const std::string_view path(item.outputPath);
    if (path.size() >= static_cast<std::size_t>(dospath::kMaxPathBytes)) return;
    bool clash = inTurn;
    // The folded path before each separator, hashed as it grows.
    NameKey prefixKey = kHashStart;
    // Where the last component of the prefix begins, after the separator
    // before it; none yet for the first, which may follow a drive.
    std::optional<std::size_t> componentStart;
    dospath::forEachFoldedByte(path, [&](std::size_t p, char byte, bool start) {
      if (start && byte == '\\') {
        const auto [owner, fresh] = directoryOwners_.try_emplace(prefixKey, number);
        if (fresh) {
          const std::string_view prefix = path.substr(0, p);
          const NameKeys keys(componentStart ? prefix.substr(*componentStart)
                                             : lastComponent(prefix));
          if (pending(keys.asName) || pending(keys.asStem)) clash = true;
          if (!clash) item.aheadDirectories.emplace_back(prefix);
        } else {
          item.directoriesAfter = owner->second + 1;
        }
        componentStart = p + 1;
      }
      prefixKey = hashStep(prefixKey, static_cast<unsigned char>(byte));
      return true;
    });
    if (clash) item.aheadDirectories.clear();
    // Freed by this thread, so allocated here.
    item.madeAhead.reserve(item.aheadDirectories.size());
  }

  bool pending(NameKey key) const { return pendingNames_.count(key) != 0; }

  // On a thread, once the input is open: the directories that are this
  // item's to make, after those above them.
  void makeDirectoriesAhead(Item& item) {
    if (item.aheadDirectories.empty()) return;
    if (item.directoriesAfter != 0) {
      // Only a hint: a directory made too early fails, and its turn makes it.
      const std::size_t before = item.directoriesAfter - 1;
      while (committed_.load() <= before &&
             !items_[before % items_.size()].directoriesDone.load(std::memory_order_acquire)) {
        std::this_thread::yield();
      }
    }
    for (std::string& directory : item.aheadDirectories) {
      if (files_.makeDirectory(directory)) item.madeAhead.push_back(std::move(directory));
    }
  }

  void removeMadeAhead(Item& item) {
    for (auto at = item.madeAhead.rbegin(); at != item.madeAhead.rend(); ++at) {
      files_.removeDirectory(*at);
    }
    item.madeAhead.clear();
  }

  // An input that no thread has taken yet is done here, at once: waiting
  // for a thread to wake would take longer, and on a busy host much longer.
  void awaitDone(Item& item, std::size_t index) {
    std::size_t untaken = index;
    if (item.outcome.load(std::memory_order_acquire) == Item::Outcome::kWaiting &&
        taken_.compare_exchange_strong(untaken, index + 1)) {
      doAhead(item, committerRecent_);
      return;
    }
    for (int spins = 0; item.outcome.load(std::memory_order_acquire) == Item::Outcome::kWaiting;) {
      if (++spins < kSpins) {
        std::this_thread::yield();
        continue;
      }
      // Waited for long, and often of late: the conversions are the limit,
      // and another thread can take an input that waits. A wait now and then
      // (a long input, the first inputs) says nothing of the kind, and a
      // thread too many takes a processor that the commits need.
      waitStreak_ = index - lastWait_ <= kWaitsNear ? waitStreak_ + 1 : 1;
      lastWait_ = index;
      if (waitStreak_ >= kStreakToGrow && threads_.size() < mostThreads_ &&
          taken_.load() < dispatched_.load()) {
        addThread();
      }
      std::unique_lock<std::mutex> hold(sleep_);
      committerSleeps_.store(true);
      done_.wait(hold, [&] { return item.outcome.load() != Item::Outcome::kWaiting; });
      committerSleeps_.store(false);
    }
  }

  // The next item for a thread, or null when the run is over.
  Item* claim() {
    for (int spins = 0;;) {
      if (stopping_.load()) return nullptr;
      std::size_t next = taken_.load();
      while (next < dispatched_.load()) {
        if (taken_.compare_exchange_weak(next, next + 1)) {
          Item& item = items_[next % items_.size()];
          // One left to its turn has nothing for a thread.
          if (item.outcome.load(std::memory_order_acquire) == Item::Outcome::kWaiting) {
            if (sleepers_.load() > 0 && next + 1 < dispatched_.load()) {
              const std::lock_guard<std::mutex> hold(sleep_);
              wake_.notify_one();
            }
            return &item;
          }
          next = taken_.load();
        }
      }
      if (++spins < kSpins) {
        std::this_thread::yield();
        continue;
      }
      std::unique_lock<std::mutex> hold(sleep_);
      sleepers_.fetch_add(1);
      wake_.wait(hold, [&] { return stopping_.load() || taken_.load() < dispatched_.load(); });
      sleepers_.fetch_sub(1);
      spins = 0;
    }
  }

  // Whether the directory of `outputPath`, as written, is there. A run
  // removes no directory, so one seen there before (`seen`, the last) is
  // there still: the outputs of a folder need one question.
  bool directoryThere(const char* outputPath, std::string& seen) {
    const std::size_t length =
        static_cast<std::size_t>(dospath::measureDirectoryPart(outputPath));
    if (length > 0 && length == seen.size() && seen.compare(0, length, outputPath, length) == 0) {
      return true;
    }
    if (!files_.directoryWrittenSo(outputPath)) return false;
    seen.assign(outputPath, length);
    return true;
  }

  // Before a thread writes an output: waits while mostWritten_ inputs
  // before this one are still to be committed. False when the run ends
  // meanwhile. The inputs before it are never held up so, and one of
  // them is the next to be committed, so the commits go on.
  bool awaitRoom(const Item& item) {
    for (int spins = 0; item.number >= committed_.load() + mostWritten_; ++spins) {
      if (stopping_.load()) return false;
      if (spins < kSpins) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    return true;
  }

  // What a thread has found of late.
  struct Recent {
    // The directory part of an output path that it found there last.
    std::string directory;
    // Whether the last output it looked for before making its directories
    // was there: in a run over outputs that are, most are up to date.
    bool outputsThere = true;
  };

  // What a thread does with an input it has taken.
  void doAhead(Item& item, Recent& recent) {
    Item::Outcome outcome = Item::Outcome::kInTurn;
    try {
      outcome = convert(item, recent);
    } catch (...) {
      // Out of memory, most likely: the turn tries again and reports.
      item.staged.reset();
      item.scratch.reset();
      removeMadeAhead(item);
      item.directoriesDone.store(true, std::memory_order_release);
    }
    item.outcome.store(outcome);
  }

  // What the items committed were written into, freed here: the memory
  // comes from this thread's arena or another's, and handing it back can
  // cost the allocator a call to the host that stops every processor of
  // the process, which the thread that commits cannot wait for.
  void freeSpent() {
    std::vector<std::unique_ptr<platform::OutputFile>> outputs;
    std::vector<std::unique_ptr<platform::ScratchOutput>> scratches;
    {
      const std::lock_guard<std::mutex> hold(spentLock_);
      outputs.swap(spentOutputs_);
      scratches.swap(spentScratches_);
      anySpent_.store(false, std::memory_order_relaxed);
    }
  }

  void work() {
    Recent recent;
    while (Item* item = claim()) {
      if (anySpent_.load(std::memory_order_relaxed)) freeSpent();
      doAhead(*item, recent);
      if (committerSleeps_.load()) {
        const std::lock_guard<std::mutex> hold(sleep_);
        done_.notify_one();
      }
    }
  }

  // On a thread of its own: what can be done before the input's turn.
  Item::Outcome convert(Item& item, Recent& recent) {
    std::unique_ptr<platform::TextInput> input =
        files_.openInput(item.entry->path, inputOpenMode_, &item.refusal);
    if (input == nullptr) {
      item.directoriesDone.store(true, std::memory_order_release);
      return Item::Outcome::kRefused;
    }
    item.permissions = input->permissions();
    // An output that is there lies in directories that are there: making
    // them would ask for each, and under the file system's lock. Where the
    // outputs of late were there, the output is looked for first.
    bool observed = false;
    if (item.outputPath != nullptr && !item.aheadDirectories.empty() && recent.outputsThere) {
      item.seen = conversion_.observeOutput(item.outputPath, item.path.c_str(), input.get());
      observed = true;
      recent.outputsThere = item.seen.exists;
      if (item.seen.upToDate()) {
        item.directoriesDone.store(true, std::memory_order_release);
        return Item::Outcome::kUpToDate;
      }
    }
    makeDirectoriesAhead(item);
    item.directoriesDone.store(true, std::memory_order_release);
    // Where the output's directory is still to be made, what a thread could
    // find out about its name would cost the file system's lock; its turn
    // asks, when the directory is there.
    if (item.outputPath != nullptr && !directoryThere(item.outputPath, recent.directory)) {
      item.trusted = false;
      if (!awaitRoom(item)) return Item::Outcome::kInTurn;
      item.staged = files_.stageOutput(item.outputPath, conversion_.profile().outputOpenMode,
                                       item.permissions);
    } else if (item.outputPath != nullptr) {
      // Looked for first, it is as it was: the directories made since
      // were not there, and hold nothing yet.
      if (!observed) {
        item.seen = conversion_.observeOutput(item.outputPath, item.path.c_str(), input.get());
        if (!item.aheadDirectories.empty() && item.seen.exists) recent.outputsThere = true;
      }
      if (item.seen.upToDate()) return Item::Outcome::kUpToDate;
      if (!awaitRoom(item)) return Item::Outcome::kInTurn;
      const std::uint16_t mode = conversion_.profile().outputOpenMode;
      // A name that nothing pending can take gets its output now, where its
      // directory is there; else it is staged and named in its turn.
      if (item.trusted && !item.seen.exists) {
        item.staged = files_.createOutput(item.outputPath, mode, item.permissions);
        item.placed = item.staged != nullptr;
      }
      if (item.staged == nullptr) {
        item.staged = files_.stageOutput(item.outputPath, mode, item.permissions);
      }
    }
    if (item.staged != nullptr) {
      wrapStream(*input, *item.staged, conversion_.settings());
      // The writes belong to this thread; the commit only names the file.
      item.staged->flush();
      item.readError = input->readError();
      return Item::Outcome::kStaged;
    }
    if (!awaitRoom(item)) return Item::Outcome::kInTurn;
    item.scratch = std::make_unique<platform::ScratchOutput>();
    wrapStream(*input, *item.scratch, conversion_.settings());
    item.scratch->flush();
    item.readError = input->readError();
    return Item::Outcome::kScratch;
  }

  // The input's turn, on this thread: the messages and decisions of a run
  // of one job, using what was done ahead where it still holds. True when
  // the input counts as handled.
  bool commit(Item& item, const OutputJob& job) {
    switch (item.outcome.load(std::memory_order_relaxed)) {
      case Item::Outcome::kInTurn:
        return convertInTurn(item, job);
      case Item::Outcome::kRefused:
        passBy(item.entry->path, item.refusal);
        return false;
      case Item::Outcome::kStaged:
      case Item::Outcome::kScratch:
      case Item::Outcome::kUpToDate:
      case Item::Outcome::kWaiting:
        break;
    }
    if (item.outputPath == nullptr) {
      report_.progress(item.path.c_str(), nullptr);
      platform::TextOutput& out = conversion_.standardOutput();
      const bool copied = item.scratch->copyTo(out);
      if (!copied) report_.diskError();
      conversion_.checkStandardOutput(item.readError);
      return true;
    }
    // From here on the directories made ahead are this turn's.
    const std::vector<std::string> made = std::move(item.madeAhead);
    item.madeAhead.clear();
    // The turn's messages (its folders, a backup, the progress line) go out
    // together, before its output is named; nothing goes to standard
    // output meanwhile.
    std::optional<Reporter::Gathering> gathered(std::in_place, report_);
    const bool renewed =
        item.trusted
            ? conversion_.prepareOutput(item.outputPath, item.path.c_str(), item.seen, &made)
            : conversion_.prepareOutput(item.outputPath, item.path.c_str(), &made);
    if (!renewed) return true;
    if (item.staged != nullptr &&
        (item.placed || files_.placeStaged(*item.staged, item.outputPath))) {
      report_.progress(item.path.c_str(), item.outputPath);
      gathered.reset();
      conversion_.commitOutput(*item.staged, item.readError, item.outputPath,
                               item.path.c_str());
      return true;
    }
    gathered.reset();
    std::unique_ptr<platform::OutputFile> out = files_.createOutput(
        item.outputPath, conversion_.profile().outputOpenMode, item.permissions);
    if (out == nullptr) report_.cantMake(item.outputPath);
    report_.progress(item.path.c_str(), item.outputPath);
    if (item.scratch != nullptr) {
      if (!item.scratch->copyTo(*out)) report_.diskError();
      conversion_.commitOutput(*out, item.readError, item.outputPath, item.path.c_str());
      return true;
    }
    // Guessed up to date, or staged where the name cannot take it: read
    // again. The input is the one read before, as nothing committed since
    // could reach its name.
    platform::Refusal refusal;
    std::unique_ptr<platform::TextInput> input =
        files_.openInput(item.entry->path, inputOpenMode_, &refusal);
    if (input == nullptr) {
      if (refusal.missing) report_.noFile(item.path);
      report_.diskError();
    }
    wrapStream(*input, *out, conversion_.settings());
    conversion_.commitOutput(*out, input->readError(), item.outputPath, item.path.c_str());
    return true;
  }

  // All of it in turn, as a run of one job does it.
  bool convertInTurn(Item& item, const OutputJob& job) {
    char* const path = item.entry->path.data();
    platform::Refusal refusal;
    std::unique_ptr<platform::TextInput> input =
        files_.openInput(path, inputOpenMode_, &refusal);
    if (input == nullptr) {
      passBy(path, refusal);
      return false;
    }
    OutputJob copy = job;
    conversion_.convertFile(*input, path, copy);
    return true;
  }

  // An input that could not be opened: one that has vanished since its
  // search ends the run; one that is there but may not be read is passed by.
  void passBy(const std::string& path, const platform::Refusal& refusal) {
    if (refusal.missing) report_.noFile(path);
    report_.inputUnreadable(path, refusal.cause);
  }

  platform::FileSystem& files_;
  ConversionJob& conversion_;
  Reporter& report_;
  std::uint16_t inputOpenMode_;

  // A ring: item n is items_[n % size()]. The run's thread dispatches and
  // commits, in order; taken_ <= dispatched_, and no more than size() items
  // are dispatched and not yet committed.
  std::vector<Item> items_;
  std::size_t mostWritten_;
  OutputJob deriving_;  // used on the run's thread
  std::mutex spentLock_;
  std::vector<std::unique_ptr<platform::OutputFile>> spentOutputs_;
  std::vector<std::unique_ptr<platform::ScratchOutput>> spentScratches_;
  std::atomic<bool> anySpent_{false};
  std::atomic<std::size_t> dispatched_{0};
  std::atomic<std::size_t> taken_{0};
  std::atomic<std::size_t> committed_{0};
  // The keys of what the dispatched items not yet committed may touch,
  // counted. Used on the run's thread only.
  std::unordered_map<NameKey, int> pendingNames_;
  // Each output directory (its folded path's key) that an item has tried
  // or will try, and the number of the first item to do so. Used on the
  // run's thread.
  std::unordered_map<NameKey, std::size_t> directoryOwners_;

  std::atomic<bool> stopping_{false};
  // For the threads that stopped spinning; each side tells the other it
  // sleeps before it looks once more, so no wake-up is lost.
  std::mutex sleep_;
  std::condition_variable wake_;  // work has come, or the run ends
  std::condition_variable done_;  // an item is done
  std::atomic<int> sleepers_{0};
  std::atomic<bool> committerSleeps_{false};
  std::size_t mostThreads_;
  std::vector<std::thread> threads_;
  Recent committerRecent_;  // for this thread
  std::size_t lastWait_ = 0;     // the last input the commits waited for
  int waitStreak_ = 0;
};

}  // namespace

std::int64_t TargetProcessor::processInParallel(TargetList& list, const OutputJob& job) {
  Pipeline pipeline(files_, conversion_, report_, inputOpenMode_, jobs_);
  if (!pipeline.started()) return processInOrder(list, job);
  return pipeline.run(list, job);
}

}  // namespace kestrune
