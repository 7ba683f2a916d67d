#pragma once

#include <functional>

class QObject;
class QThread;

// A thread for the calls into the sound system that can block in it (opening, stopping and
// closing a Qt audio stream): the caller waits for each at most a bound. A call that overruns
// keeps its thread, which is given up (never joined: it may never return); the next call gets
// a fresh thread. The streams made by a call live on the thread that made them.
class DeviceCallThread {
 public:
  DeviceCallThread() = default;
  DeviceCallThread(const DeviceCallThread&) = delete;
  DeviceCallThread& operator=(const DeviceCallThread&) = delete;

  // Runs fn on the thread; false when it did not finish within timeoutMs.
  bool call(const std::function<void()>& fn, int timeoutMs);
  int abandoned() const { return m_abandoned; }

  // For a thread given up inside the sound system: Qt's PulseAudio back-end frees, at exit, the
  // lock that thread still waits under, and the library aborts the exit. Once called, the
  // process ends with its own exit status, logs flushed, before that teardown.
  static void guardExit();

 private:
  QThread* m_thread = nullptr;
  QObject* m_anchor = nullptr;  // lives on m_thread: queued calls are run through it
  int m_abandoned = 0;
};
