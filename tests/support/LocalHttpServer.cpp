/*
 * Answers HTTP requests on a loopback port with scripted replies and faults. A listener on the
 * server thread makes one connection object per accepted socket, which cuts the incoming bytes
 * into requests, has LocalHttpServer::handle() choose the reply and writes it out. The choice
 * falls on the newest matching route, then the fallback, then a 404. Routes, fallback and request
 * log are shared with the test's thread under one mutex.
 */
#include "LocalHttpServer.h"

#include <QFile>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include "ServerThread.h"
#include "TestEnv.h"

namespace kvr::test {
namespace {
QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// One client connection, which can carry several requests in turn. It deletes itself on
// disconnect, and the socket goes with it as its child.
class Connection : public QObject {
 public:
  Connection(QTcpSocket* socket, LocalHttpServer* server, QObject* parent)
      : QObject(parent), m_socket(socket), m_server(server) {
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &Connection::onRead);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
  }

 private:
  // A read may bring part of a request or several at once. Complete ones are answered in order and
  // the rest waits in m_buffer; m_busy halts the loop so that no later reply overtakes a delayed
  // one.
  void onRead() {
    m_buffer += m_socket->readAll();
    while (!m_busy) {
      const int end = m_buffer.indexOf("\r\n\r\n");
      if (end < 0) return;
      LocalHttpServer::Request req;
      const QList<QByteArray> lines = m_buffer.left(end).split('\n');
      // value() gives an empty string for a missing field, so a malformed request line does not
      // index out of range.
      const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
      req.method = first.value(0);
      req.target = first.value(1);
      const int q = req.target.indexOf('?');
      req.path = q < 0 ? req.target : req.target.left(q);
      req.query = q < 0 ? QByteArray() : req.target.mid(q + 1);
      for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // Names are lower-cased because HTTP header names ignore case and the lookups use lower
        // case. A repeated header keeps its last value.
        if (colon > 0) req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
      }
      const int length = req.headers.value("content-length", "0").toInt();
      // The body is not complete yet. The buffer stays untouched, and the head is parsed again on
      // the next read.
      if (m_buffer.size() < end + 4 + length) return;
      req.body = m_buffer.mid(end + 4, length);
      // Removed before the reply, so that the onRead() call after a delay begins with the next
      // request.
      m_buffer.remove(0, end + 4 + length);
      respond(m_server->handle(req));
    }
  }

  void respond(const LocalHttpServer::Reply& reply) {
    if (reply.hang) {
      // Nothing resets the flag after a hang, so later requests on this connection get no answer
      // either.
      m_busy = true;
      return;
    }
    if (reply.delayMs > 0) {
      m_busy = true;
      // With this object as context, the timer is dropped if the client disconnects first. The
      // copy has its delay cleared, so the second call goes on to the drop, cut or normal reply.
      QTimer::singleShot(reply.delayMs, this, [this, reply] {
        m_busy = false;
        LocalHttpServer::Reply now = reply;
        now.delayMs = 0;
        respond(now);
        onRead();
      });
      return;
    }
    if (reply.drop) {
      m_socket->abort();
      return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    bool hasType = false;
    for (const auto& h : reply.headers) {
      head += h.first + ": " + h.second + "\r\n";
      if (h.first.toLower() == "content-type") hasType = true;
    }
    if (!hasType) head += "Content-Type: text/plain; charset=utf-8\r\n";
    // The full size is announced even when the body is cut: with 1000 bytes and cutAfter 100, the
    // client misses 900. A cutAfter of 0 sends the head alone.
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    if (reply.cutAfter >= 0) {
      m_socket->write(head + reply.body.left(reply.cutAfter));
      m_socket->flush();
      m_socket->disconnectFromHost();
      return;
    }
    m_socket->write(head + reply.body);
  }

  QTcpSocket* m_socket;
  LocalHttpServer* m_server;
  QByteArray m_buffer;
  bool m_busy = false;
};

class Server : public QTcpServer {
 public:
  Server(LocalHttpServer* owner, bool tls) : m_owner(owner), m_tls(tls) {
    if (tls) {
      const QString dir = sourceDir() + QStringLiteral("/tests/support/certs/");
      QFile cert(dir + QStringLiteral("selfsigned.crt")), key(dir + QStringLiteral("selfsigned.key"));
      cert.open(QIODevice::ReadOnly);
      key.open(QIODevice::ReadOnly);
      m_cert = QSslCertificate(cert.readAll());
      m_key = QSslKey(key.readAll(), QSsl::Rsa);
    }
  }

 protected:
  // Overridden to build the socket from the raw descriptor, which allows an encrypted one.
  // Certificate and key have to be set before the handshake starts.
  void incomingConnection(qintptr fd) override {
    if (m_tls) {
      auto* socket = new QSslSocket;
      socket->setSocketDescriptor(fd);
      socket->setLocalCertificate(m_cert);
      socket->setPrivateKey(m_key);
      socket->startServerEncryption();
      new Connection(socket, m_owner, this);
    } else {
      auto* socket = new QTcpSocket;
      socket->setSocketDescriptor(fd);
      new Connection(socket, m_owner, this);
    }
  }

 private:
  LocalHttpServer* m_owner;
  bool m_tls;
  QSslCertificate m_cert;
  QSslKey m_key;
};
}  // namespace

LocalHttpServer::LocalHttpServer(Mode mode) : m_mode(mode) {
  // The listener is created inside the function because a socket works on the thread it was
  // created on. port() reads m_port without the mutex, so it relies on this function having run
  // before the constructor returns.
  m_thread = std::make_unique<ServerThread>([this](QObject* context) {
    auto* server = new Server(this, m_mode == Mode::SelfSignedTls);
    server->setParent(context);
    server->listen(QHostAddress::LocalHost, 0);
    m_port = server->serverPort();
  });
}

// Defined here because destroying m_thread needs the complete ServerThread type, which the header
// only declares.
LocalHttpServer::~LocalHttpServer() = default;

QString LocalHttpServer::baseUrl() const {
  return QStringLiteral("%1://127.0.0.1:%2/").arg(m_mode == Mode::Plain ? "http" : "https").arg(m_port);
}

LocalHttpServer::Reply LocalHttpServer::content(const QByteArray& body, const QByteArray& type) {
  Reply r;
  r.body = body;
  r.headers = {{"Content-Type", type}, {"Cache-Control", "no-store"}};
  return r;
}

bool LocalHttpServer::routePageScript() {
  const QByteArray script = readFile(resourcesDir() + "/res/qchannel-js/kvrqml.js");
  if (script.isEmpty()) return false;
  route("GET", "/kvrqml.js", content(script, "application/javascript"));
  return true;
}

void LocalHttpServer::route(const QByteArray& method, const QByteArray& path, const Reply& reply) {
  QMutexLocker lock(&m_mutex);
  // handle() takes the first match, so a newly prepended route hides an older one for the same
  // path.
  m_routes.prepend({{method, path}, reply});
}

void LocalHttpServer::setFallback(Handler handler) {
  QMutexLocker lock(&m_mutex);
  m_fallback = std::move(handler);
}

QList<LocalHttpServer::Request> LocalHttpServer::requests() const {
  QMutexLocker lock(&m_mutex);
  return m_log;
}

int LocalHttpServer::requestCount(const QByteArray& path) const {
  QMutexLocker lock(&m_mutex);
  int n = 0;
  for (const Request& r : m_log) n += r.path == path;
  return n;
}

LocalHttpServer::Reply LocalHttpServer::handle(const Request& request) {
  Handler fallback;
  {
    QMutexLocker lock(&m_mutex);
    // Logged before any matching, so requests that end in a fault or a 404 are counted too.
    m_log.append(request);
    for (const auto& r : m_routes)
      if ((r.first.first == "*" || r.first.first == request.method) && r.first.second == request.path) return r.second;
    fallback = m_fallback;
  }
  // The handler runs on the server thread with the mutex released, so it may itself call route()
  // or requests() without a deadlock.
  if (fallback) return fallback(request);
  Reply notFound;
  notFound.status = 404;
  notFound.body = "not found";
  return notFound;
}
}  // namespace kvr::test
