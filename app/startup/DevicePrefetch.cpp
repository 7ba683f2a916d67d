#include "DevicePrefetch.h"

#include <QCameraInfo>
#include <QEventLoop>
#include <QMutexLocker>

DevicePrefetch::DevicePrefetch(std::function<MediaDevice::SystemLists()> read) : m_reader(std::move(read)) {}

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
  if (!m_read) {
    // Events run meanwhile (user input excluded): what else is under way on other threads and
    // hands its results over through this thread's events (the shell's QML being compiled)
    // goes on instead of waiting too.
    QEventLoop loop;
    m_waiting = &loop;
    lock.unlock();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    lock.relock();
    m_waiting = nullptr;
    // Left early (the application is quitting): the reading is still waited for.
    while (!m_read) m_changed.wait(&m_lock);
  }
  if (m_taken) return {};
  m_taken = true;
  m_changed.wakeAll();
  return std::move(m_lists);
}

void DevicePrefetch::run() {
  MediaDevice::SystemLists lists;
  if (m_reader) {
    lists = m_reader();
  } else {
    lists = MediaDevice::readSystemLists();
    // The device step asks for the cameras and the default one itself; the first asking loads
    // the camera back-end, which is what costs.
    QCameraInfo::availableCameras();
    QCameraInfo::defaultCamera();
  }
  QMutexLocker lock(&m_lock);
  m_lists = std::move(lists);
  m_read = true;
  m_changed.wakeAll();
  if (m_waiting) QMetaObject::invokeMethod(m_waiting, "quit", Qt::QueuedConnection);
  // The loop starts once the application object exists (the device step has taken the lists).
  while (!m_taken && !m_stop) m_changed.wait(&m_lock);
  if (m_stop) return;
  lock.unlock();
  exec();
}
