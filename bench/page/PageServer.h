#pragma once

// A small HTTP server for the benchmarks' pages: serves the files of one folder on 127.0.0.1
// from a thread of its own (the benchmark's main thread blocks on its children) and notes
// when each path was first asked for.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace kvr::bench {

class PageServer {
 public:
  explicit PageServer(const QString& folder) : m_folder(folder) {
    m_worker.moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(
        &m_worker,
        [this] {
          m_server = new QTcpServer;
          m_server->listen(QHostAddress::LocalHost, 0);
          m_port = m_server->serverPort();
          QObject::connect(m_server, &QTcpServer::newConnection, &m_worker, [this] {
            while (QTcpSocket* s = m_server->nextPendingConnection()) serve(s);
          });
        },
        Qt::BlockingQueuedConnection);
  }
  ~PageServer() {
    QMetaObject::invokeMethod(&m_worker, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
  }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }

  // Milliseconds on `clock` when `path` was last asked for, or -1.
  qint64 askedAt(const QString& path) {
    QMutexLocker lock(&m_mutex);
    return m_asked.value(path, -1);
  }
  void forget(const QString& path) {
    QMutexLocker lock(&m_mutex);
    m_asked.remove(path);
  }
  QElapsedTimer clock;

 private:
  void serve(QTcpSocket* s) {
    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
      m_buffers[s] += s->readAll();
      if (!m_buffers[s].contains("\r\n\r\n")) return;
      const QList<QByteArray> line = m_buffers[s].left(m_buffers[s].indexOf("\r\n")).split(' ');
      m_buffers.remove(s);
      QString path = line.value(1).isEmpty() ? QStringLiteral("/") : QString::fromUtf8(line.value(1));
      path = path.section(QLatin1Char('?'), 0, 0);
      {
        QMutexLocker lock(&m_mutex);
        m_asked[path] = clock.isValid() ? clock.elapsed() : 0;
      }
      QFile f(QDir(m_folder).filePath(path.mid(1) + (path.endsWith(QLatin1Char('/')) ? "index.html" : "")));
      QByteArray body, status = "200 OK", type = "text/plain";
      if (!path.contains(QLatin1String("..")) && f.open(QIODevice::ReadOnly)) {
        body = f.readAll();
        if (path.endsWith(QLatin1String(".html")) || path.endsWith(QLatin1Char('/'))) type = "text/html; charset=utf-8";
        if (path.endsWith(QLatin1String(".js"))) type = "application/javascript";
      } else {
        status = "404 Not Found";
      }
      s->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
      s->disconnectFromHost();
    });
  }

  QString m_folder;
  QThread m_thread;
  QObject m_worker;
  quint16 m_port = 0;
  QTcpServer* m_server = nullptr;
  QHash<QTcpSocket*, QByteArray> m_buffers;
  QMutex m_mutex;
  QHash<QString, qint64> m_asked;
};

// The process tree under `root` (itself included), read from /proc.
inline QList<int> processTree(int root) {
  QHash<int, QList<int>> children;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool ok = false;
    const int pid = entry.toInt(&ok);
    if (!ok) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    // "pid (comm) state ppid ...": the name may hold spaces, so read after its ')'.
    const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
    children[rest.value(1).toInt()].append(pid);
  }
  QList<int> tree{root};
  for (int i = 0; i < tree.size(); ++i) tree += children.value(tree[i]);
  return tree;
}

// Proportional set size of the process tree under `root`, in KiB.
inline qint64 treePssKiB(int root) {
  qint64 total = 0;
  for (int pid : processTree(root)) {
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith("Pss:")) total += line.mid(4).trimmed().split(' ').value(0).toLongLong();
  }
  return total;
}

inline double median(QList<double> v) {
  if (v.isEmpty()) return 0;
  std::sort(v.begin(), v.end());
  const int n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace kvr::bench
