#include "DeviceCallThread_p.h"

#include <memory>

#include <QObject>
#include <QSemaphore>
#include <QThread>

bool DeviceCallThread::call(const std::function<void()>& fn, int timeoutMs) {
  if (!m_thread) {
    m_thread = new QThread();  // process-wide, like its owner; a given-up one is never deleted
    m_thread->setObjectName(QStringLiteral("audio devices"));
    m_anchor = new QObject();
    m_anchor->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_anchor, &QObject::deleteLater);
    m_thread->start();
  }
  auto done = std::make_shared<QSemaphore>(0);
  QMetaObject::invokeMethod(
      m_anchor,
      [fn, done] {
        fn();
        done->release();
      },
      Qt::QueuedConnection);
  if (done->tryAcquire(1, timeoutMs)) return true;
  ++m_abandoned;
  m_thread = nullptr;
  m_anchor = nullptr;
  return false;
}
