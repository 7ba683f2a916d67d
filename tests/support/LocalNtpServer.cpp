/*
 * Answers time requests over UDP on a loopback port with datagrams chosen by the test. The socket
 * lives on the server thread; for each request it asks answer() for the replies, sends them and
 * then reports through markAnswered(), which wakes a test blocked in waitAnswered(). Settings and
 * counters are shared under one mutex.
 */
#include "LocalNtpServer.h"

#include "ServerThread.h"

#include <QDateTime>
#include <QSemaphore>
#include <QThread>
#include <QUdpSocket>
#include <QtEndian>

namespace kvr::test {

QByteArray ntpDatagram(qint64 unixSeconds) {
  QByteArray d(48, '\0');
  d[0] = 0x1C;  // version 3, server
  d[1] = 2;
  // NTP counts from 1900, so Unix time 0 becomes 2208988800. The mask keeps 32 bits: 2085978496
  // wraps round to 0. The fraction after the seconds stays zero.
  const quint32 seconds = static_cast<quint32>((unixSeconds + 2208988800LL) & 0xFFFFFFFFLL);
  qToBigEndian(seconds, reinterpret_cast<uchar*>(d.data()) + 40);
  return d;
}

LocalNtpServer::LocalNtpServer() {
  m_thread = std::make_unique<ServerThread>([this](QObject* context) {
    auto* socket = new QUdpSocket(context);
    socket->bind(QHostAddress(QHostAddress::LocalHost), 0);
    m_port = socket->localPort();
    QObject::connect(socket, &QUdpSocket::readyRead, socket, [this, socket] {
      // Drains the socket, because readyRead does not come again for datagrams left unread.
      while (socket->hasPendingDatagrams()) {
        QByteArray request(static_cast<int>(socket->pendingDatagramSize()), '\0');
        QHostAddress from;
        quint16 fromPort = 0;
        socket->readDatagram(request.data(), request.size(), &from, &fromPort);
        const QList<QByteArray> replies = answer(request);
        for (const QByteArray& r : replies) socket->writeDatagram(r, from, fromPort);
        // Counted after the writes, so a woken test knows the replies were handed to the socket.
        // An empty answer does not count.
        if (!replies.isEmpty()) markAnswered();
      }
    });
  });
}

LocalNtpServer::~LocalNtpServer() = default;

QString LocalNtpServer::address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

void LocalNtpServer::setReplies(const QList<qint64>& unixSeconds) {
  QMutexLocker lock(&m_mutex);
  m_replies = unixSeconds;
}

void LocalNtpServer::setRawReplies(const QList<QByteArray>& datagrams) {
  QMutexLocker lock(&m_mutex);
  m_raw = datagrams;
  // Stays on from here: later scripted times have no effect, and an empty list means no reply.
  m_useRaw = true;
}

void LocalNtpServer::setOffsetSeconds(qint64 offset) {
  QMutexLocker lock(&m_mutex);
  m_offset = offset;
}

void LocalNtpServer::setSilent(bool silent) {
  QMutexLocker lock(&m_mutex);
  m_silent = silent;
}

QList<QByteArray> LocalNtpServer::answer(const QByteArray& request) {
  QMutexLocker lock(&m_mutex);
  // Requests that are ignored, because the server is silent or they are shorter than 48 bytes,
  // still count as received.
  ++m_requests;
  if (m_silent || request.size() < 48) return {};
  if (m_useRaw) return m_raw;
  QList<QByteArray> out;
  if (m_replies.isEmpty()) out << ntpDatagram(QDateTime::currentSecsSinceEpoch() + m_offset);
  for (qint64 t : m_replies) out << ntpDatagram(t);
  return out;
}

void LocalNtpServer::markAnswered() {
  QMutexLocker lock(&m_mutex);
  ++m_answered;
  m_answeredCond.wakeAll();
}

bool LocalNtpServer::waitAnswered(int count, int timeoutMs) {
  QMutexLocker lock(&m_mutex);
  // Checked in a loop, since a wake-up may come before the wanted count is reached. On a timeout
  // the count is compared once more.
  while (m_answered < count)
    if (!m_answeredCond.wait(&m_mutex, static_cast<unsigned long>(timeoutMs))) return m_answered >= count;
  return true;
}

int LocalNtpServer::requests() const {
  QMutexLocker lock(&m_mutex);
  return m_requests;
}

}  // namespace kvr::test
