#include "DeviceCallThread_p.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <spdlog/spdlog.h>

#include <QObject>
#include <QSemaphore>
#include <QThread>

namespace {
void endBeforeTeardown(int status, void*) {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::fflush(nullptr);
  std::_Exit(status);
}
}  // namespace

void DeviceCallThread::guardExit() {
  // Registered after the sound back-end was made, so run before it is torn down.
  static std::once_flag once;
  std::call_once(once, [] { ::on_exit(endBeforeTeardown, nullptr); });
}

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
  guardExit();
  m_thread = nullptr;
  m_anchor = nullptr;
  return false;
}
