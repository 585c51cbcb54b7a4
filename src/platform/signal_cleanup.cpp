#include "platform/signal_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace kestrune::platform {
namespace {

// A handler may only read what is complete, so a slot is claimed, then its
// path written, then marked held; the handler looks at held slots alone.
// Lock-free atomics are safe in a handler and let several threads claim.
constexpr int kSlots = 64;
enum : int { kFree = 0, kClaimed = 1, kHeld = 2 };
struct Slot {
  char path[PATH_MAX];
  std::atomic<int> state{kFree};
};
Slot slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void removeHeldFilesAndDie(int signal) {
  for (Slot& slot : slots) {
    if (slot.state.load() == kHeld) ::unlink(slot.path);
  }
  // End by the signal itself: its default action, now that the files are
  // gone. It is blocked while its handler runs, so it arrives on return.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

void installHandlers() {
  for (const int signal : kSignals) {
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = removeHeldFilesAndDie;
    sigemptyset(&action.sa_mask);
    // While one signal removes the files, the others wait.
    for (const int other : kSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace

int holdForCleanup(const std::string& hostPath) {
  static const bool installed = (installHandlers(), true);
  (void)installed;
  if (hostPath.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kClaimed)) continue;
    std::memcpy(slots[i].path, hostPath.c_str(), hostPath.size() + 1);
    slots[i].state.store(kHeld);
    return i;
  }
  return -1;
}

void releaseCleanup(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  slots[slot].state.store(kFree);
}

}  // namespace kestrune::platform
