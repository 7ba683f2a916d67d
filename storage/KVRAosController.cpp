/*
 * Turns each storage call into a worker object on a new thread. The start template creates both
 * through init, connects one signal to one worker slot, emits it and disconnects again; the
 * operation then runs in the worker's thread. Progress and results come back as queued calls and
 * go to the listeners, and finished leads to del, which ends the thread. The worker table is
 * guarded by m_mutex, and del and abortAll take an entry out of it before freeing it, so a worker
 * is freed by one of them.
 */
#include "KVRAosController.h"

#include <QDeadlineTimer>
#include <QThread>

#include "KVRAos.h"
#include "TSpdlog.h"

namespace {
QString stripFileUrl(QString path) { return path.remove(QStringLiteral("file://")); }
}  // namespace

KVRAosController* KVRAosController::getInstance() {
  static KVRAosController instance(StorageSettings::fromDeployment());
  return &instance;
}

KVRAosController::KVRAosController(StorageSettings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)) {}

KVRAosController::~KVRAosController() { abortAll(3000); }

void KVRAosController::abortAll(int waitMs) {
  QHash<KVRAos*, QThread*> running;
  {
    QMutexLocker lock(&m_mutex);
    // Emptied before any waiting, so a finished signal still queued for one of these workers finds
    // no entry in del and does nothing.
    running.swap(m_workers);
    m_currentWorker = nullptr;
    m_currentThread = nullptr;
  }
  // Called directly: at quit no event loop is left to deliver a queued call.
  for (QThread* thread : running) thread->quit();
  // One deadline for all threads: with waitMs 3000 and a first thread that takes 2000, the others
  // share the remaining 1000.
  QDeadlineTimer deadline(waitMs);
  for (auto it = running.begin(); it != running.end(); ++it) {
    if (!it.value()->wait(deadline)) {
      // Left running rather than destroyed under its own feet; the process is ending.
      TSpdlog::getInstance()->otherError(QStringLiteral("OSS:传输线程未能结束"));
      continue;
    }
    delete it.key();
    delete it.value();
  }
}

// The listener is not owned and cannot be removed, so it must outlive the deliveries. Added twice,
// it is called twice.
void KVRAosController::addObject(KVRAosInterface* listener) { m_listeners.append(listener); }

int KVRAosController::runningRequests() const {
  QMutexLocker lock(&m_mutex);
  return m_workers.size();
}

void KVRAosController::init() {
  // Queued calls store copies of their arguments by registered type, so both types are registered
  // before start emits.
  qRegisterMetaType<std::string>("std::string");
  qRegisterMetaType<std::shared_ptr<std::iostream>>("std::shared_ptr<std::iostream>");
  auto* worker = new KVRAos(m_settings);
  auto* thread = new QThread;
  // The worker is created without a parent, as Qt refuses to move an object that has one.
  worker->moveToThread(thread);
  m_workers.insert(worker, thread);
  m_currentWorker = worker;
  m_currentThread = thread;
  // The worker emits sgEffect before finished, and queued calls to one receiver keep their order,
  // so listeners get the result before del removes the worker.
  connect(worker, &KVRAos::finished, this, &KVRAosController::del);
  connect(worker, &KVRAos::sgProgress, this, &KVRAosController::handleProgress);
  connect(worker, &KVRAos::sgEffect, this, &KVRAosController::handleEffect);
  thread->start(QThread::InheritPriority);
}

template <typename Signal, typename Slot, typename... Args>
void KVRAosController::start(Signal signal, Slot slot, Args&&... args) {
  // Held through connect, emit and disconnect, so that a simultaneous call cannot connect its own
  // worker to the same signal and have it receive this request.
  QMutexLocker lock(&m_mutex);
  init();
  KVRAos* worker = m_currentWorker;
  connect(this, signal, worker, slot);
  emit(this->*signal)(std::forward<Args>(args)...);
  // The emitted call is already queued for the worker and survives this; staying connected would
  // hand later requests to this worker too.
  disconnect(this, signal, worker, slot);
}

void KVRAosController::AosUploadBuffer(QString com_id, QString bucket, QString ObjectName,
                                       std::shared_ptr<std::iostream> buffer) {
  start(&KVRAosController::startUploadBufferSignal, &KVRAos::Upload_BUFFER_Simpleness, com_id, bucket.toStdString(),
        ObjectName.toStdString(), buffer);
}

void KVRAosController::AosUploadFile(QString com_id, QString multipart, QString bucket, QString ObjectName,
                                     QString file, bool enableCDN) {
  file = stripFileUrl(file);
  // Compared as text and case-sensitive: any value but "true", an empty one included, takes the
  // plain variant.
  if (multipart == QLatin1String("true"))
    start(&KVRAosController::startUploadMultithreadSignal, &KVRAos::Upload_FILE_Multithread, com_id,
          bucket.toStdString(), ObjectName.toStdString(), file, enableCDN);
  else
    start(&KVRAosController::startUploadSignal, &KVRAos::Upload_FILE_Simpleness, com_id, bucket.toStdString(),
          ObjectName.toStdString(), file, enableCDN);
}

void KVRAosController::AosUploadPostFile(QString com_id, QString bucket, QString ObjectName, QString file) {
  start(&KVRAosController::startUploadPostSignal, &KVRAos::RequestPostFileAtOSS, com_id, bucket, ObjectName,
        stripFileUrl(file));
}

void KVRAosController::AosDownloadFile(QString com_id, QString multipart, QString bucket, QString ObjectName,
                                       QString file) {
  file = stripFileUrl(file);
  if (multipart == QLatin1String("true"))
    start(&KVRAosController::startDownloadMultithreadSignal, &KVRAos::Download_FILE_Multithread, com_id,
          bucket.toStdString(), ObjectName.toStdString(), file);
  else
    start(&KVRAosController::startDownloadSignal, &KVRAos::Download_FILE_Simpleness, com_id, bucket.toStdString(),
          ObjectName.toStdString(), file);
}

void KVRAosController::AosDoesObjectExist(QString com_id, QString bucket, QString ObjectName) {
  start(&KVRAosController::startDoesObjectExistSignal, &KVRAos::DoesObjectExist, com_id, bucket.toStdString(),
        ObjectName.toStdString());
}

void KVRAosController::AosHeadObject(QString com_id, QString bucket, QString ObjectName) {
  start(&KVRAosController::startHeadObjectSignal, &KVRAos::HeadObject, com_id, bucket.toStdString(),
        ObjectName.toStdString());
}

void KVRAosController::AosDeleteObject(QString com_id, QString bucket, QString prefix) {
  start(&KVRAosController::startDeleteObject, &KVRAos::DeleteObject, com_id, bucket.toStdString(),
        prefix.toStdString());
}

void KVRAosController::del() {
  // Compared as an address only: a worker ended by abortAll may already be gone.
  auto* worker = static_cast<KVRAos*>(sender());
  QThread* thread = nullptr;
  {
    QMutexLocker lock(&m_mutex);
    if (!worker || !m_workers.contains(worker)) return;
    thread = m_workers.take(worker);
    if (m_currentWorker == worker) {
      m_currentWorker = nullptr;
      m_currentThread = nullptr;
    }
  }
  // Posted before quit, so the worker is destroyed in its own thread as that ends.
  worker->deleteLater();
  thread->quit();
  thread->wait();
  delete thread;  // its deferred deletions ran as it finished
}

void KVRAosController::handleProgress(const QString& progress_com_id, const qint64& progress) {
  for (KVRAosInterface* l : m_listeners) l->handleProgressReceive(QString(progress_com_id), qint64(progress));
}

void KVRAosController::handleEffect(QString com_id, QString effect) {
  for (KVRAosInterface* l : m_listeners) l->handleEffectReceive(QString(com_id), QString(effect));
}
