#pragma once

#include <functional>

#include <QEventLoop>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include "MediaDevice.h"

// Reads the sound system's device lists, and loads what the camera list needs, on a worker
// started before the application object, so the device step finds them read. What the sound
// system makes while reading (its server connection) lives on the worker, which then keeps an
// event loop for it until the prefetch is destroyed.
class DevicePrefetch : public QThread {
 public:
  // `read` stands in for the reading (tests); none reads the system's lists.
  explicit DevicePrefetch(std::function<MediaDevice::SystemLists()> read = {});
  ~DevicePrefetch() override;
  DevicePrefetch(const DevicePrefetch&) = delete;
  DevicePrefetch& operator=(const DevicePrefetch&) = delete;

  // Waits for the reading, with this thread's events running, and hands it over (once; later
  // calls give empty lists).
  MediaDevice::SystemLists take();

 protected:
  void run() override;

 private:
  QMutex m_lock;
  QWaitCondition m_changed;
  bool m_read = false;
  bool m_taken = false;
  bool m_stop = false;
  QEventLoop* m_waiting = nullptr;  // take()'s loop while it waits
  MediaDevice::SystemLists m_lists;
  std::function<MediaDevice::SystemLists()> m_reader;
};
