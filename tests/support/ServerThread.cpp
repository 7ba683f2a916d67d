/*
 * Runs a caller's setup on a new thread while the constructor waits, and on destruction ends that
 * thread's event loop and joins it.
 */
#include "ServerThread.h"

#include <QObject>
#include <QSemaphore>
#include <QThread>

namespace kvr::test {
ServerThread::ServerThread(const std::function<void(QObject* context)>& setup) : m_thread(std::make_unique<QThread>()) {
  QSemaphore ready;
  auto* context = new QObject;
  context->moveToThread(m_thread.get());
  QObject::connect(m_thread.get(), &QThread::finished, context, &QObject::deleteLater);
  QMetaObject::invokeMethod(
      context,
      [context, &setup, &ready] {
        setup(context);
        ready.release();
      },
      Qt::QueuedConnection);
  m_thread->start();
  // The queued lambda borrows `setup` and `ready` by reference, so both must outlive its run.
  ready.acquire();
}

ServerThread::~ServerThread() {
  m_thread->quit();
  m_thread->wait();
}
}  // namespace kvr::test
