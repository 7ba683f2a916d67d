#include "DevicePrefetch.h"

#include <QCameraInfo>
#include <QMutexLocker>

DevicePrefetch::~DevicePrefetch() {
  {
    QMutexLocker lock(&m_lock);
    m_stop = true;
    m_changed.wakeAll();
  }
  quit();
  wait();
}

MediaDevice::SystemLists DevicePrefetch::take() {
  QMutexLocker lock(&m_lock);
  if (!isRunning() && !m_read) return {};  // never started
  while (!m_read) m_changed.wait(&m_lock);
  if (m_taken) return {};
  m_taken = true;
  m_changed.wakeAll();
  return std::move(m_lists);
}

void DevicePrefetch::run() {
  MediaDevice::SystemLists lists = MediaDevice::readSystemLists();
  // The device step asks for the cameras and the default one itself; the first asking loads the
  // camera back-end, which is what costs.
  QCameraInfo::availableCameras();
  QCameraInfo::defaultCamera();
  QMutexLocker lock(&m_lock);
  m_lists = std::move(lists);
  m_read = true;
  m_changed.wakeAll();
  // The loop starts once the application object exists (the device step has taken the lists).
  while (!m_taken && !m_stop) m_changed.wait(&m_lock);
  if (m_stop) return;
  lock.unlock();
  exec();
}
