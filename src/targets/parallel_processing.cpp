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

#include "dospath/name_hash.h"
#include "dospath/path_helpers.h"
#include "dospath/path_limits.h"
#include "dospath/program_path.h"
#include "platform/scratch_output.h"
#include "targets/target_processing.h"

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

// Whether the directories of one item's output are settled for the items
// after it that lie in them: all there, and none of them still to be made
// by a thread or a turn. Until then a thread that found a directory there
// could be looking at one that its maker has not yet told the file system's
// memory of, and a name it gave a file there would be lost from it. Shared
// by the owner's item and those that wait for it, whose slots in the ring
// may be taken by others before they ask.
struct DirectoryWatch {
  enum State { kPending, kSettled, kUnsettled };
  std::atomic<State> state{kPending};

  // The first word counts.
  void tell(State told) {
    State pending = kPending;
    state.compare_exchange_strong(pending, told, std::memory_order_acq_rel);
  }
};

// One input of the list on its way.
struct Item {
  enum class Outcome {
    kWaiting,  // not done by a thread yet
    kInTurn,   // everything is done when its turn comes
    kRefused,  // the input could not be opened
    kAhead,    // converted ahead, as conversion.ahead tells
  };

  // The input's path, as found, which stays as it is: the input is opened
  // by it.
  std::string inputPath;
  std::size_t number = 0;  // in the list
  // Derived from inputPath.
  InputConversion conversion;
  std::vector<NameKey> touches;  // of the names its commit may change
  // The directories of the output that no earlier input needs, which its
  // thread may make before its turn (outermost first), and those it made:
  // reported as made in its turn, removed if the run ends before it.
  std::vector<std::string> aheadDirectories;
  std::vector<std::string> madeAhead;
  // Told by this item's thread when it owns a directory of its output
  // (the first item to try it), else null.
  std::shared_ptr<DirectoryWatch> directories;
  // Of the item that owns the deepest directory of the output that this
  // one does not (null: none), which is waited for first.
  std::shared_ptr<DirectoryWatch> above;
  // The keys under which the run's record of directories holds
  // `directories`.
  std::vector<NameKey> ownedDirectories;

  // Stored by the thread that did the item, last, and read by the one that
  // commits it: everything else it wrote is seen with it.
  std::atomic<Outcome> outcome{Outcome::kWaiting};
  // The number of the input while it waits for a thread, kNoThread where
  // its turn does all of it. A thread that has taken a number looks here,
  // not at the outcome: an input left to its turn is committed without
  // waiting for the thread that took its number, and its slot may already
  // hold a later input, or the reset one, when that thread looks.
  static constexpr std::size_t kNoThread = static_cast<std::size_t>(-1);
  std::atomic<std::size_t> waitingAs{kNoThread};
  platform::Refusal refusal;

  void reset() {
    refusal = {};
    outcome.store(Outcome::kWaiting, std::memory_order_relaxed);
    conversion.clearAhead();
    touches.clear();
    aheadDirectories.clear();
    madeAhead.clear();
    directories.reset();
    above.reset();
    ownedDirectories.clear();
  }

  // The directories of its output, as far as they are this item's to tell.
  void tellDirectories(DirectoryWatch::State state) {
    if (directories != nullptr) directories->tell(state);
  }
};

using KeyHash = dospath::NameHash<NameKey>;

// The three keys of one name, which begins a character.
struct NameKeys {
  explicit NameKeys(std::string_view name) {
    NameKey hash = KeyHash::kStart;
    NameKey stem = 0;
    bool dotted = false;
    dospath::forEachFoldedByte(name, [&](std::size_t, char byte, bool start) {
      if (start && byte == '.') {
        stem = hash;
        dotted = true;
      }
      hash = KeyHash::step(hash, static_cast<unsigned char>(byte));
      return true;
    });
    asName = KeyHash::step(hash, 'L');
    asStem = KeyHash::step(dotted ? stem : hash, 'S');
    asDirectory = KeyHash::step(hash, 'D');
  }
  NameKey asName;
  NameKey asStem;
  NameKey asDirectory;
};

// Adds to `keys` those of the directories of `outputPath`: every name that
// the file system takes it apart into but the last.
void addDirectoryKeys(std::string_view outputPath, std::vector<NameKey>& keys) {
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
      item.conversion.clearAhead();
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
    TargetFiles walk(list);
    std::int64_t handled = 0;
    bool listEnded = false;
    std::size_t dispatched = 0;
    for (std::size_t committed = 0;; committed_.store(++committed)) {
      // Refilled by halves: the threads then find work waiting, and a
      // sleeping one is woken once for many items.
      if (!listEnded && dispatched - committed <= items_.size() / 2) {
        while (dispatched - committed < items_.size()) {
          const std::string* const path = walk.next();
          if (path == nullptr) {
            listEnded = true;
            break;
          }
          dispatch(items_[dispatched % items_.size()], *path, job, dispatched);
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
      if (commit(item)) ++handled;
      for (const NameKey key : item.touches) {
        const auto pending = pendingNames_.find(key);
        if (--pending->second == 0) pendingNames_.erase(pending);
      }
      settleOwners(item);
      InputConversion& done = item.conversion;
      if (done.staged != nullptr || done.scratch != nullptr) {
        const std::lock_guard<std::mutex> hold(spentLock_);
        if (done.staged != nullptr) spentOutputs_.push_back(std::move(done.staged));
        if (done.scratch != nullptr) spentScratches_.push_back(std::move(done.scratch));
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
  // for the file system's lock, which makes such a run slower on every
  // core than on a few. More threads are started, up to the jobs allowed,
  // while the commits wait for inputs that threads are still converting
  // and others wait to be taken (awaitDone).
  static constexpr std::size_t kFirstThreads = 6;
  // More start when the commits waited for kStreakToGrow inputs in a row,
  // each within kWaitsNear inputs of the one before.
  static constexpr std::size_t kWaitsNear = 8;
  static constexpr int kStreakToGrow = 3;

  void dispatch(Item& item, const std::string& path, const OutputJob& job, std::size_t number) {
    item.inputPath = path;
    item.number = number;
    InputConversion& conversion = item.conversion;
    conversion_.derive(conversion, item.inputPath.c_str(), job);
    conversion.trusted = false;
    // An output still to be committed may replace this input or move it
    // aside: what a thread read now would not be what its turn reads.
    const bool inTurn =
        conversion.output.tooLong || pending(NameKeys(dospath::namePart(conversion.path)).asName);
    if (conversion.output.toFile) {
      const std::string& outputPath = conversion.output.path;
      const NameKeys keys(dospath::namePart(outputPath));
      conversion.trusted =
          !pending(keys.asName) && !pending(keys.asStem) && !pending(keys.asDirectory);
      noteDirectories(item, inTurn);
      item.touches.push_back(keys.asName);
      item.touches.push_back(keys.asStem);
      addDirectoryKeys(outputPath, item.touches);
      for (const NameKey key : item.touches) ++pendingNames_[key];
    }
    if (inTurn) {
      item.tellDirectories(DirectoryWatch::kUnsettled);
      item.outcome.store(Item::Outcome::kInTurn, std::memory_order_relaxed);
    }
    item.waitingAs.store(inTurn ? Item::kNoThread : number, std::memory_order_release);
  }

  // The directories that the run of one job tries first in this item's
  // turn (as no earlier output lies in them) are this item's to make. Its
  // thread may make them ahead, as nothing that an earlier turn does then
  // finds them there, unless an output still pending may take one of their
  // names, for itself or for a backup.
  void noteDirectories(Item& item, bool inTurn) {
    const std::string_view path(item.conversion.output.path);
    if (path.size() >= static_cast<std::size_t>(dospath::kMaxPathBytes)) return;
    bool clash = inTurn;
    // The folded path before each separator, hashed as it grows.
    NameKey prefixKey = KeyHash::kStart;
    // Where the last component of the prefix begins, after the separator
    // before it; none yet for the first, which may follow a drive.
    std::optional<std::size_t> componentStart;
    dospath::forEachFoldedByte(path, [&](std::size_t p, char byte, bool start) {
      if (start && byte == '\\') {
        const auto [owner, fresh] = directoryOwners_.try_emplace(prefixKey);
        if (fresh) {
          if (item.directories == nullptr) item.directories = std::make_shared<DirectoryWatch>();
          owner->second = item.directories;
          item.ownedDirectories.push_back(prefixKey);
          const std::string_view prefix = path.substr(0, p);
          const NameKeys keys(componentStart ? prefix.substr(*componentStart)
                                             : dospath::namePart(prefix));
          if (pending(keys.asName) || pending(keys.asStem)) clash = true;
          if (!clash) item.aheadDirectories.emplace_back(prefix);
        } else {
          item.above = owner->second;
        }
        componentStart = p + 1;
      }
      prefixKey = KeyHash::step(prefixKey, static_cast<unsigned char>(byte));
      return true;
    });
    if (clash) {
      // Made in its turn, while the threads of later items may be looking.
      item.aheadDirectories.clear();
      item.tellDirectories(DirectoryWatch::kUnsettled);
    }
    // Freed by this thread, so allocated here.
    item.madeAhead.reserve(item.aheadDirectories.size());
  }

  bool pending(NameKey key) const { return pendingNames_.count(key) != 0; }

  // A committed item's word on its directories is told for good (its thread
  // or its turn told it before the outcome), and the items after it need
  // only that word: one watch shared by all such directories, not one per
  // item that made some, which a tree of one-text folders keeps by the
  // ten thousand.
  void settleOwners(const Item& item) {
    if (item.directories == nullptr) return;
    const std::shared_ptr<DirectoryWatch>& told =
        item.directories->state.load(std::memory_order_acquire) == DirectoryWatch::kSettled
            ? settledWatch_
            : unsettledWatch_;
    for (const NameKey key : item.ownedDirectories) directoryOwners_.find(key)->second = told;
  }

  static std::shared_ptr<DirectoryWatch> toldWatch(DirectoryWatch::State state) {
    auto watch = std::make_shared<DirectoryWatch>();
    watch->tell(state);
    return watch;
  }

  // On a thread, once the input is open: waits until the directories
  // above this item's own are settled, then makes those that are this
  // item's to make. False when those above are not settled: what is there
  // is then left to the turns.
  bool makeDirectoriesAhead(Item& item) {
    if (item.above != nullptr) {
      // Told before the owner converts: a short wait.
      DirectoryWatch::State above;
      while ((above = item.above->state.load(std::memory_order_acquire)) ==
                 DirectoryWatch::kPending &&
             !stopping_.load()) {
        std::this_thread::yield();
      }
      if (above != DirectoryWatch::kSettled) return false;
    }
    for (std::string& directory : item.aheadDirectories) {
      if (files_.makeDirectory(directory)) item.madeAhead.push_back(std::move(directory));
    }
    return true;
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
      doAhead(item, committerMemo_);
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
          // One left to its turn has nothing for a thread. One that waits
          // is this thread's alone: its turn waits for what it does.
          if (item.waitingAs.load(std::memory_order_acquire) == next) {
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

  // What a thread does with an input it has taken.
  void doAhead(Item& item, AheadMemo& memo) {
    Item::Outcome outcome = Item::Outcome::kInTurn;
    try {
      outcome = convert(item, memo);
    } catch (...) {
      // Out of memory, most likely: the turn tries again and reports.
      item.conversion.clearAhead();
      removeMadeAhead(item);
    }
    // Whatever ended it before its directories were told of, its turn makes
    // them.
    item.tellDirectories(DirectoryWatch::kUnsettled);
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
    AheadMemo memo;
    while (Item* item = claim()) {
      if (anySpent_.load(std::memory_order_relaxed)) freeSpent();
      doAhead(*item, memo);
      if (committerSleeps_.load()) {
        const std::lock_guard<std::mutex> hold(sleep_);
        done_.notify_one();
      }
    }
  }

  // What an item's thread does for the run while it converts ahead.
  class ItemTurn final : public AheadTurn {
   public:
    ItemTurn(Pipeline& pipeline, Item& item) : pipeline_(pipeline), item_(item) {}
    bool hasDirectories() const override { return !item_.aheadDirectories.empty(); }
    bool makeDirectories() override { return pipeline_.makeDirectoriesAhead(item_); }
    void directoriesFound(bool there) override {
      item_.tellDirectories(there ? DirectoryWatch::kSettled : DirectoryWatch::kUnsettled);
    }
    bool awaitRoom() override { return pipeline_.awaitRoom(item_); }

   private:
    Pipeline& pipeline_;
    Item& item_;
  };

  // On a thread of its own: what can be done before the input's turn.
  Item::Outcome convert(Item& item, AheadMemo& memo) {
    std::unique_ptr<platform::TextInput> input =
        files_.openInput(item.inputPath, inputOpenMode_, &item.refusal);
    Item::Outcome outcome = Item::Outcome::kRefused;
    if (input != nullptr) {
      ItemTurn turn(*this, item);
      outcome = conversion_.convertAhead(item.conversion, *input, turn, memo) ==
                        InputConversion::Ahead::kNothing
                    ? Item::Outcome::kInTurn
                    : Item::Outcome::kAhead;
    }
    return outcome;
  }

  // The input's turn, on this thread. True when the input counts as
  // handled.
  bool commit(Item& item) {
    switch (item.outcome.load(std::memory_order_relaxed)) {
      case Item::Outcome::kInTurn:
        return convertInTurn(item);
      case Item::Outcome::kRefused:
        passByInput(report_, item.inputPath, item.refusal);
        return false;
      case Item::Outcome::kAhead:
      case Item::Outcome::kWaiting:
        break;
    }
    // From here on the directories made ahead are this turn's.
    const std::vector<std::string> made = std::move(item.madeAhead);
    item.madeAhead.clear();
    conversion_.commitInTurn(item.conversion, nullptr, inputOpenMode_, &made);
    return true;
  }

  // All of it in turn, as a run of one job does it.
  bool convertInTurn(Item& item) {
    platform::Refusal refusal;
    std::unique_ptr<platform::TextInput> input =
        files_.openInput(item.inputPath, inputOpenMode_, &refusal);
    if (input == nullptr) {
      passByInput(report_, item.inputPath, refusal);
      return false;
    }
    item.conversion.clearAhead();
    conversion_.commitInTurn(item.conversion, input.get(), inputOpenMode_);
    return true;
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
  // or will try, and what the first item to do so tells of it. Used on the
  // run's thread.
  std::unordered_map<NameKey, std::shared_ptr<DirectoryWatch>> directoryOwners_;
  const std::shared_ptr<DirectoryWatch> settledWatch_ = toldWatch(DirectoryWatch::kSettled);
  const std::shared_ptr<DirectoryWatch> unsettledWatch_ = toldWatch(DirectoryWatch::kUnsettled);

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
  AheadMemo committerMemo_;  // for this thread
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
