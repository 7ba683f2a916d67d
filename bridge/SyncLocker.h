#pragma once

#include <QMutex>
#include <QWaitCondition>

#if defined(__SANITIZE_THREAD__)
extern "C" {
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
}
#endif

namespace kvr::detail {

// Qt's mutex hands over through futexes the thread sanitizer cannot see (Qt is not
// instrumented); these marks tell it about each hand-over. They cost nothing otherwise.
inline void markAcquired(void* mutex) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(mutex);
#else
  (void)mutex;
#endif
}

inline void markReleasing(void* mutex) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(mutex);
#else
  (void)mutex;
#endif
}

// A scoped lock of a QMutex, with waits on a QWaitCondition that release it meanwhile.
class SyncLocker {
 public:
  explicit SyncLocker(QMutex* mutex) : m_mutex(mutex) { relock(); }
  ~SyncLocker() {
    if (m_locked) unlock();
  }
  SyncLocker(const SyncLocker&) = delete;
  SyncLocker& operator=(const SyncLocker&) = delete;

  void relock() {
    m_mutex->lock();
    markAcquired(m_mutex);
    m_locked = true;
  }
  void unlock() {
    markReleasing(m_mutex);
    m_locked = false;
    m_mutex->unlock();
  }
  bool wait(QWaitCondition& condition, unsigned long ms) {
    markReleasing(m_mutex);
    const bool woken = condition.wait(m_mutex, ms);
    markAcquired(m_mutex);
    return woken;
  }

 private:
  QMutex* m_mutex;
  bool m_locked = false;
};

}  // namespace kvr::detail
