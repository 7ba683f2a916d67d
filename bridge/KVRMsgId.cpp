#include "KVRMsgId.h"

#include <atomic>

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QWaitCondition>

#include "LogMask.h"
#include "SyncLocker.h"
#include "TSpdlog.h"

namespace kvr::detail {
// Shared by the singleton and its consumer. Lock order: queue mutex before callback mutex;
// nobody waits while holding a mutex that the main thread's calls need.
struct MsgQueueState {
  explicit MsgQueueState(int wait) : waitMs(wait) {}
  const int waitMs;

  QMutex queueMutex;
  QWaitCondition queueCond;
  QList<QString> keys;
  QMap<QString, HashMsg> messages;
  bool queueWakePending = false;  // a wake that came while the consumer was busy

  QMutex callbackMutex;
  QWaitCondition callbackCond;
  QHash<QString, HashMsg> callbacks;

  std::atomic_bool exit{false};
};
}  // namespace kvr::detail

using kvr::detail::MsgQueueState;
using kvr::detail::SyncLocker;

namespace {
TSpdlog* log() { return TSpdlog::getInstance(); }

QString entryText(const char* format, const QString& key, const QString& id, const QString& request,
                  const QString& msg) {
  // Page texts: masked, and never more than the head of each.
  auto logged = [](const QString& text) { return kvr::clipForLog(kvr::maskCredentials(text)); };
  return QString::fromUtf8(format).arg(logged(key), logged(id), logged(request), logged(msg));
}
}  // namespace

KVRMsgIdConsumer::KVRMsgIdConsumer(std::shared_ptr<MsgQueueState> state) : m_state(std::move(state)) {}

void KVRMsgIdConsumer::consumption() {
  MsgQueueState& s = *m_state;
  for (;;) {
    {
      SyncLocker lock(&s.queueMutex);
      if (!s.exit && !s.queueWakePending) lock.wait(s.queueCond, static_cast<unsigned long>(s.waitMs));
      s.queueWakePending = false;
      if (s.exit) {
        log()->otherInfo(QStringLiteral("消费者退出"));
        // The thread ends its own loop: no other thread touches it while it winds down.
        QThread::currentThread()->quit();
        kvr::detail::markReleasing(this);
        return;
      }
    }
    {
      // A pending logout answer holds the hand-out back; the queue stays free meanwhile.
      SyncLocker lock(&s.callbackMutex);
      if (!s.exit && !s.callbacks.isEmpty()) lock.wait(s.callbackCond, static_cast<unsigned long>(s.waitMs));
    }
    QString key;
    HashMsg record;
    {
      SyncLocker lock(&s.queueMutex);
      if (s.exit || s.keys.isEmpty()) continue;
      key = s.keys.first();  // stays at the head until completed
      record = s.messages.value(key);
      // A wake that came while waiting for an answer was for this key: handing it out again
      // before the main thread completes it would run its login twice.
      s.queueWakePending = false;
      emit sgGetMsgId(key, record.id, record.request, record.msg);
    }
  }
}

KVRMsgId* KVRMsgId::getInstance() {
  static KVRMsgId* const instance = [] {
    auto* created = new KVRMsgId();
    // Stop the consumer while the application and its log still exist.
    qAddPostRoutine([] { delete KVRMsgId::getInstance(); });
    return created;
  }();
  return instance;
}

KVRMsgId::KVRMsgId(int waitMs, QObject* parent) : QObject(parent), m_state(std::make_shared<MsgQueueState>(waitMs)) {
  m_consumer = new KVRMsgIdConsumer(m_state);
  m_consumer->moveToThread(&m_thread);
  connect(this, &KVRMsgId::sgConsumption, m_consumer, &KVRMsgIdConsumer::consumption);
  connect(m_consumer, &KVRMsgIdConsumer::sgGetMsgId, this, &KVRMsgId::getMsgId);
  m_thread.start();
  emit sgConsumption();
}

KVRMsgId::~KVRMsgId() {
  {
    SyncLocker lock(&m_state->queueMutex);
    m_state->exit = true;
    m_state->queueCond.wakeAll();
  }
  {
    SyncLocker lock(&m_state->callbackMutex);
    m_state->callbackCond.wakeAll();
  }
  m_thread.wait();  // the consumer quits its thread when it sees the flag
  // Deleted here rather than by the finishing thread, so teardown never touches this object
  // from two threads.
  kvr::detail::markAcquired(m_consumer);
  delete m_consumer;
}

bool KVRMsgId::addCallBackMessage(QString key, QString id, QString request, QString msg) {
  SyncLocker lock(&m_state->callbackMutex);
  log()->otherInfo(entryText("增加异步回调，key:%1,id:%2,request:%3,msg:%4", key, id, request, msg));
  m_state->callbacks.insert(key, HashMsg{id, request, msg});
  return true;
}

QString KVRMsgId::getCallBackMessageID(QString key) {
  SyncLocker lock(&m_state->callbackMutex);
  const auto it = m_state->callbacks.constFind(key);
  return it == m_state->callbacks.constEnd() ? QString() : it->id;
}

QString KVRMsgId::getCallBackMessageRequest(QString key) {
  SyncLocker lock(&m_state->callbackMutex);
  const auto it = m_state->callbacks.constFind(key);
  return it == m_state->callbacks.constEnd() ? QString() : it->request;
}

QString KVRMsgId::getCallBackMessageMsg(QString key) {
  SyncLocker lock(&m_state->callbackMutex);
  const auto it = m_state->callbacks.constFind(key);
  return it == m_state->callbacks.constEnd() ? QString() : it->msg;
}

bool KVRMsgId::hasCallBackMessage(QString key) {
  SyncLocker lock(&m_state->callbackMutex);
  return m_state->callbacks.contains(key);
}

void KVRMsgId::completedCallBackMessage(QString key) {
  SyncLocker lock(&m_state->callbackMutex);
  m_state->callbacks.remove(key);
  m_state->callbackCond.wakeAll();
}

void KVRMsgId::addMessage(QString key, QString id, QString request, QString msg) {
  SyncLocker lock(&m_state->queueMutex);
  log()->otherInfo(entryText("增加信息队列，key:%1,id:%2,request:%3,msg:%4", key, id, request, msg));
  m_state->keys.removeOne(key);
  m_state->keys.append(key);
  m_state->messages.insert(key, HashMsg{id, request, msg});
  if (m_state->keys.size() == 1) {
    m_state->queueWakePending = true;
    m_state->queueCond.wakeAll();
  }
}

void KVRMsgId::completedMessage(QString key) {
  SyncLocker lock(&m_state->queueMutex);
  log()->otherInfo(QStringLiteral("信息已消费，key:%1").arg(kvr::maskCredentials(key)));
  m_state->keys.removeOne(key);
  if (!m_state->keys.isEmpty()) {
    m_state->queueWakePending = true;
    m_state->queueCond.wakeAll();
  }
}

void KVRMsgId::getMsgId(QString key, QString id, QString request, QString msg) {
  emit sgGetMsgId(key, id, request, msg);
}
