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
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dospath/path_helpers.h"
#include "dospath/program_path.h"
#include "platform/scratch_output.h"
#include "targets/target_processing.h"
#include "wrap/line_wrapper.h"

namespace kestrune {
namespace {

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
  // The entry's path, derived as the output name derivation leaves it
  // (upper case); entry->path stays as found, as the input is opened.
  std::string path;
  OutputJob job;
  const char* outputPath = nullptr;  // into job.pathBuffer; null: standard output
  bool tooLong = false;
  std::string outputName;  // folded last component, while it is pending

  Outcome outcome = Outcome::kWaiting;
  platform::Refusal refusal;
  std::unique_ptr<platform::OutputFile> staged;
  std::unique_ptr<platform::ScratchOutput> scratch;
  bool readError = false;
  std::uint16_t permissions = platform::FileSystem::kNewFilePermissions;

  void reset() {
    staged.reset();
    scratch.reset();
    refusal = {};
    outcome = Outcome::kWaiting;
    readError = false;
    outputName.clear();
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

// The folded last component of a program path: two paths that reach one
// file through other directory spellings still share it.
std::string foldedName(const std::string& path) {
  const int slash = dospath::findLastByte(path.c_str(), '\\');
  const int colon = slash == -1 ? dospath::findFirstByte(path.c_str(), ':') : -1;
  return dospath::foldNameCase(std::string_view(path).substr(
      static_cast<std::size_t>((slash == -1 ? colon : slash) + 1)));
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
        // up the commits; few enough that the staged files stay within the
        // handful of signal cleanup slots when they have names.
        items_(static_cast<std::size_t>(jobs * 2 + 2 < 48 ? jobs * 2 + 2 : 48)) {
    // More threads than items ahead would only wait.
    const std::size_t threads =
        std::min(static_cast<std::size_t>(jobs), items_.size());
    for (std::size_t i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // as many as the host gives
      }
    }
  }

  ~Pipeline() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  bool started() const { return !threads_.empty(); }

  std::int64_t run(TargetList& list, const OutputJob& job) {
    ListWalk walk(list);
    std::int64_t handled = 0;
    bool listEnded = false;
    for (;;) {
      while (!listEnded && dispatched_ - committed_ < items_.size()) {
        TargetEntry* entry = walk.next();
        if (entry == nullptr) {
          listEnded = true;
          break;
        }
        dispatch(*entry, job);
      }
      if (committed_ == dispatched_) return handled;
      Item& item = items_[committed_ % items_.size()];
      {
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait(hold, [&] { return item.outcome != Item::Outcome::kWaiting; });
      }
      if (commit(item, job)) ++handled;
      if (!item.outputName.empty()) {
        const auto pending = pendingOutputs_.find(item.outputName);
        if (--pending->second == 0) pendingOutputs_.erase(pending);
      }
      {
        const std::lock_guard<std::mutex> hold(lock_);
        item.reset();
        ++committed_;
      }
    }
  }

 private:
  void dispatch(TargetEntry& entry, const OutputJob& job) {
    Item& item = items_[dispatched_ % items_.size()];
    item.entry = &entry;
    item.path = entry.path;
    item.job = job;
    item.outputPath = conversion_.deriveOutput(item.path.data(), item.job, item.tooLong);
    bool inTurn = item.tooLong;
    // An output still to be committed may replace this input or move it
    // aside: what a thread read now would not be what its turn reads.
    if (pendingOutputs_.count(foldedName(item.path)) != 0) inTurn = true;
    if (item.outputPath != nullptr) {
      item.outputName = foldedName(item.outputPath);
      ++pendingOutputs_[item.outputName];
    }
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (inTurn) item.outcome = Item::Outcome::kInTurn;
      ++dispatched_;
    }
    if (!inTurn) wake_.notify_one();
  }

  void work() {
    for (;;) {
      Item* item = nullptr;
      {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [&] {
          while (taken_ < dispatched_ &&
                 items_[taken_ % items_.size()].outcome != Item::Outcome::kWaiting) {
            ++taken_;  // one left to its turn
          }
          return stopping_ || taken_ < dispatched_;
        });
        if (stopping_) return;
        item = &items_[taken_++ % items_.size()];
      }
      Item::Outcome outcome = Item::Outcome::kInTurn;
      try {
        outcome = convert(*item);
      } catch (...) {
        // Out of memory, most likely: the turn tries again and reports.
        item->staged.reset();
        item->scratch.reset();
      }
      {
        const std::lock_guard<std::mutex> hold(lock_);
        item->outcome = outcome;
      }
      done_.notify_one();
    }
  }

  // On a thread of its own: what can be done before the input's turn.
  Item::Outcome convert(Item& item) {
    std::unique_ptr<platform::TextInput> input =
        files_.openInput(item.entry->path, inputOpenMode_, &item.refusal);
    if (input == nullptr) return Item::Outcome::kRefused;
    item.permissions = input->permissions();
    if (item.outputPath != nullptr) {
      if (conversion_.looksUpToDate(item.outputPath, item.path.c_str())) {
        return Item::Outcome::kUpToDate;
      }
      item.staged = files_.stageOutput(item.outputPath, conversion_.profile().outputOpenMode,
                                       item.permissions);
    }
    if (item.staged != nullptr) {
      wrapStream(*input, *item.staged, conversion_.settings());
      // The writes belong to this thread; the commit only names the file.
      item.staged->flush();
      item.readError = input->readError();
      return Item::Outcome::kStaged;
    }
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
    switch (item.outcome) {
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
      if (!out.flush() || item.readError || !copied) report_.diskError();
      return true;
    }
    if (!conversion_.prepareOutput(item.outputPath, item.path.c_str())) return true;
    if (item.staged != nullptr && files_.placeStaged(*item.staged, item.outputPath)) {
      report_.progress(item.path.c_str(), item.outputPath);
      conversion_.commitOutput(*item.staged, item.readError, item.outputPath);
      return true;
    }
    std::unique_ptr<platform::OutputFile> out = files_.createOutput(
        item.outputPath, conversion_.profile().outputOpenMode, item.permissions);
    if (out == nullptr) report_.cantMake(item.outputPath);
    report_.progress(item.path.c_str(), item.outputPath);
    if (item.scratch != nullptr) {
      if (!item.scratch->copyTo(*out)) report_.diskError();
      conversion_.commitOutput(*out, item.readError, item.outputPath);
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
    conversion_.commitOutput(*out, input->readError(), item.outputPath);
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

  // A ring: item n is items_[n % size]; committed_ <= taken_ <= dispatched_,
  // with at most size() items dispatched and not yet committed.
  std::vector<Item> items_;
  std::size_t dispatched_ = 0;
  std::size_t taken_ = 0;
  std::size_t committed_ = 0;
  // Folded output names of the dispatched items not yet committed. Used on
  // this thread only.
  std::unordered_map<std::string, int> pendingOutputs_;

  std::mutex lock_;  // guards the counters, the outcomes and stopping_
  std::condition_variable wake_;  // a thread has work or must stop
  std::condition_variable done_;  // a thread finished an item
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

std::int64_t TargetProcessor::processInParallel(TargetList& list, const OutputJob& job) {
  Pipeline pipeline(files_, conversion_, report_, inputOpenMode_, jobs_);
  if (!pipeline.started()) return processInOrder(list, job);
  return pipeline.run(list, job);
}

}  // namespace kestrune
