// Locking rules the compiler checks: clang's thread-safety analysis (-Wthread-safety)
// over a mutex annotated as a capability. libstdc++'s std::mutex carries no annotations,
// so the data a lock guards is declared with QF_GUARDED_BY next to a `Mutex`, and is
// touched only while a `MutexLock` (or a function that QF_REQUIRES it) holds that mutex.
// Other compilers see plain declarations.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define QF_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QF_THREAD_ANNOTATION(x)
#endif

#define QF_CAPABILITY(name) QF_THREAD_ANNOTATION(capability(name))
#define QF_SCOPED_CAPABILITY QF_THREAD_ANNOTATION(scoped_lockable)
#define QF_GUARDED_BY(lock) QF_THREAD_ANNOTATION(guarded_by(lock))
#define QF_PT_GUARDED_BY(lock) QF_THREAD_ANNOTATION(pt_guarded_by(lock))
#define QF_REQUIRES(...) QF_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QF_EXCLUDES(...) QF_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QF_ACQUIRE(...) QF_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QF_RELEASE(...) QF_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QF_TRY_ACQUIRE(...) QF_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QF_RETURN_CAPABILITY(lock) QF_THREAD_ANNOTATION(lock_returned(lock))

namespace quillfen {

// std::mutex as a capability the analysis knows.
class QF_CAPABILITY("mutex") Mutex {
 public:
  void Lock() QF_ACQUIRE() { mutex_.lock(); }
  void Unlock() QF_RELEASE() { mutex_.unlock(); }
  bool TryLock() QF_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class MutexLock;
  friend class MaybeMutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its lifetime.
class QF_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) QF_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  // Takes over a mutex this thread holds already (after a successful TryLock).
  MutexLock(Mutex& mutex, std::adopt_lock_t) QF_REQUIRES(mutex)
      : lock_(mutex.mutex_, std::adopt_lock) {}
  ~MutexLock() QF_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Gives the mutex up until `wake` is notified (or wakes spuriously), then holds it
  // again: the caller tests its condition in a loop. (A predicate passed to the
  // condition variable would be a lambda, which the analysis sees holding nothing.)
  void Wait(std::condition_variable& wake) { wake.wait(lock_); }
  // The same, but holds the mutex again after `most` at the latest.
  template <class Rep, class Period>
  void WaitFor(std::condition_variable& wake, const std::chrono::duration<Rep, Period>& most) {
    wake.wait_for(lock_, most);
  }

  // Gives the mutex up for a step that must not hold it, and takes it again; the
  // analysis checks that nothing it guards is touched in between.
  void Unlock() QF_RELEASE() { lock_.unlock(); }
  void Lock() QF_ACQUIRE() { lock_.lock(); }

 private:
  std::unique_lock<std::mutex> lock_;
};

// Holds a Mutex for its lifetime when `lock` is true, else nothing: for data that only
// some callers share (the run's notes of its own changes to a file with other names).
// The analysis takes the mutex as held either way, so the caller touches what it guards
// only where Holds() (the same condition it was constructed with).
class QF_SCOPED_CAPABILITY MaybeMutexLock {
 public:
  MaybeMutexLock(Mutex& mutex, bool lock) QF_ACQUIRE(mutex)
      : lock_(mutex.mutex_, std::defer_lock) {
    if (lock) lock_.lock();
  }
  ~MaybeMutexLock() QF_RELEASE() {}
  MaybeMutexLock(const MaybeMutexLock&) = delete;
  MaybeMutexLock& operator=(const MaybeMutexLock&) = delete;

  bool Holds() const { return lock_.owns_lock(); }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace quillfen
