#pragma once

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
  DevicePrefetch() = default;
  ~DevicePrefetch() override;
  DevicePrefetch(const DevicePrefetch&) = delete;
  DevicePrefetch& operator=(const DevicePrefetch&) = delete;

  // Waits for the reading and hands it over (once; later calls give empty lists).
  MediaDevice::SystemLists take();

 protected:
  void run() override;

 private:
  QMutex m_lock;
  QWaitCondition m_changed;
  bool m_read = false;
  bool m_taken = false;
  bool m_stop = false;
  MediaDevice::SystemLists m_lists;
};
