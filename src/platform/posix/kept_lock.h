// The lock that guards what the host layer keeps of the tree (KeptTree), and
// one call's hold on it.
//
// A hold is taken by a call of the file services for its work in memory, and
// handed by reference to whatever part of that work may ask the host: that
// part lets the lock go for the question (KeptHold::Released) and has it
// again before it touches what is kept. A function that needs the lock says
// so in its signature by taking the hold; one that may let it go meanwhile
// takes it non-const.
#ifndef KESTRUNE_PLATFORM_POSIX_KEPT_LOCK_H_
#define KESTRUNE_PLATFORM_POSIX_KEPT_LOCK_H_

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kestrune::platform::posix {

// Held for work in memory only, a microsecond or two: the host is asked
// outside it. A thread that finds it taken spins, since putting it to sleep
// and waking it costs more than the wait.
class KeptLock {
 public:
  void lock() {
    for (int spins = 0; taken_.exchange(true, std::memory_order_acquire); ++spins) {
      // Waits by reading, which leaves the holder's cache line alone, and
      // with a pause, which leaves the core to its other thread.
      while (taken_.load(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (++spins >= kSpins) std::this_thread::yield();
      }
    }
  }
  void unlock() { taken_.store(false, std::memory_order_release); }

 private:
  // A few microseconds of pauses before the thread yields its core.
  static constexpr int kSpins = 2000;
  std::atomic<bool> taken_{false};
};

// A KeptLock taken on construction and let go on destruction, used by one
// thread.
class KeptHold {
 public:
  explicit KeptHold(KeptLock& lock) : lock_(lock) {}
  KeptHold(const KeptHold&) = delete;
  KeptHold& operator=(const KeptHold&) = delete;

  void lock() { lock_.lock(); }
  void unlock() { lock_.unlock(); }

  // How many times a Released has let the lock go: work that saw the count
  // unchanged was answered from what is kept alone.
  std::uint64_t releases() const { return releases_; }

  // Lets the hold's lock go for its scope, while the host is asked; errno
  // survives the taking again.
  class Released {
   public:
    explicit Released(KeptHold& hold) : hold_(hold) {
      ++hold_.releases_;
      hold_.unlock();
    }
    ~Released() {
      const int error = errno;
      hold_.lock();
      errno = error;
    }
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;

   private:
    KeptHold& hold_;
  };

 private:
  std::unique_lock<KeptLock> lock_;
  std::uint64_t releases_ = 0;
};

}  // namespace kestrune::platform::posix

#endif  // KESTRUNE_PLATFORM_POSIX_KEPT_LOCK_H_
