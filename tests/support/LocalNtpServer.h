#pragma once

#include <memory>

#include <QList>
#include <QMutex>
#include <QWaitCondition>
#include <QtGlobal>


namespace kvr::test {
class ServerThread;
// An NTP server on 127.0.0.1 (UDP, port 0) on its own thread. Each request is answered with
// one datagram per scripted time (seconds since 1970 UTC), sent back to back.
class LocalNtpServer {
 public:
  LocalNtpServer();
  ~LocalNtpServer();

  quint16 port() const { return m_port; }
  QString address() const;  // "127.0.0.1:<port>"

  // The times of the answer; empty: one datagram with the current time plus the offset.
  void setReplies(const QList<qint64>& unixSeconds);
  void setOffsetSeconds(qint64 offset);
  void setSilent(bool silent);
  // Datagrams sent back exactly as given (bad replies); overrides the scripted times.
  void setRawReplies(const QList<QByteArray>& datagrams);

  // Waits until the server has answered `count` requests in all.
  bool waitAnswered(int count, int timeoutMs);
  int requests() const;

  // Internal: the server thread's answer to one request.
  QList<QByteArray> answer(const QByteArray& request);

 private:
  mutable QMutex m_mutex;
  QWaitCondition m_answeredCond;
  QList<qint64> m_replies;
  QList<QByteArray> m_raw;
  bool m_useRaw = false;
  qint64 m_offset = 0;
  bool m_silent = false;
  int m_requests = 0;
  int m_answered = 0;
  quint16 m_port = 0;
  std::unique_ptr<ServerThread> m_thread;

 public:
  void markAnswered();
};

// An NTP datagram whose transmit time is the given moment.
QByteArray ntpDatagram(qint64 unixSeconds);
}  // namespace kvr::test
