#include "targets/target_list.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dospath/path_helpers.h"
#include "targets/dir_search.h"

namespace kestrune {

namespace {

// Tells the user what a search of the directory `directoryPart` (as the
// entry paths begin, "" for the working directory) passed by. The
// directory's own failure is told once, by whichever search met it first.
// A spelling passed by for case is told by the search that wants its kind:
// files by the search for the target's files, directories by the search for
// the subdirectories, so no name is told twice and no file that the target
// does not name is told at all.
void tellPassedBy(Reporter& report, const DirSearch& search,
                  const std::string& directoryPart, bool& directoryTold,
                  bool directories) {
  using Reason = platform::PassedBy::Reason;
  for (const platform::PassedBy& passed : search.passedBy()) {
    switch (passed.reason) {
      case Reason::kUnreadable:
      case Reason::kIncomplete: {
        if (directoryTold) break;
        directoryTold = true;
        std::string shown = directoryPart;
        // DOC\ is shown as DOC, the root as "\", the working directory as ".".
        if (shown.size() > 1 && dospath::findLastByte(shown.c_str(), '\\') ==
                                    static_cast<int>(shown.size()) - 1) {
          shown.pop_back();
        }
        if (shown.empty()) shown = ".";
        if (passed.reason == Reason::kUnreadable) {
          report.directoryUnreadable(shown, passed.cause);
        } else {
          report.listingIncomplete(shown, passed.cause);
        }
        break;
      }
      case Reason::kCaseTwin:
        if (passed.directory != directories) break;
        report.caseTwin(directoryPart + passed.name, directoryPart + passed.reached);
        break;
      case Reason::kNoShiftJis:
        if (passed.directory != directories) break;
        report.noShiftJisName(directoryPart + passed.name);
        break;
    }
  }
}

}  // namespace

TargetList::TargetList(platform::FileSystem& files, Reporter& report,
                       const char* targetPattern, bool recursive,
                       std::int8_t sortDirection) {
  std::string workPath = targetPattern;
  const int dirLength = dospath::directoryPartLength(workPath.data());
  const std::string namePattern = workPath.substr(dirLength);
  const std::string directoryPart = workPath.substr(0, dirLength);
  bool directoryTold = false;

  DirSearch found(files, targetPattern, 0);
  tellPassedBy(report, found, directoryPart, directoryTold, false);
  for (; !found.isDone(); found.advance()) {
    workPath.resize(dirLength);
    workPath += found.name();
    entries_.push_back({workPath, nullptr});
  }
  if (recursive) {
    workPath.resize(dirLength);
    workPath += "*.*";
    DirSearch dirs(files, workPath.c_str(), platform::kDirectoryAttribute);
    tellPassedBy(report, dirs, directoryPart, directoryTold, true);
    for (; !dirs.isDone(); dirs.advance()) {
      // Equality, not a bit test: a directory with any further attribute
      // (a link, one that cannot be entered, a hidden one) is passed by.
      if (dirs.attribute() != platform::kDirectoryAttribute) continue;
      if (dirs.name() == "." || dirs.name() == "..") continue;
      workPath.resize(dirLength);
      workPath += dirs.name();
      workPath += '\\';
      // A name that ends in a lead byte takes the "\" after it for its
      // trail, so the nested pattern would name this same directory again
      // and the recursion would never end. No path can reach inside it.
      if (dospath::findLastByte(workPath.c_str(), '\\') !=
          static_cast<int>(workPath.size()) - 1) {
        continue;
      }
      workPath += namePattern;
      auto nested = std::make_unique<TargetList>(files, report, workPath.c_str(),
                                                 true, sortDirection);
      entries_.push_back({workPath, std::move(nested)});
    }
  }
  if (sortDirection != 0) {
    // strcmp compares as unsigned char: plain byte order, Shift-JIS last.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [sortDirection](const TargetEntry& a, const TargetEntry& b) {
                       return std::strcmp(a.path.c_str(), b.path.c_str()) *
                                  sortDirection < 0;
                     });
  }
}

}  // namespace kestrune
