/*
 * Imitates an object storage service over HTTP, with buckets kept in memory, signed requests,
 * multipart uploads, paged listings and a separate form upload. Each connection cuts its bytes
 * into requests and passes them to LocalStorageServer::handle(), which checks the signature, logs
 * the request, applies scripted faults and then lets the form or the storage handler build the
 * answer. The connection writes that answer, whole, cut short or stalled. Everything runs on the
 * server thread, while tests read and change the same state through methods that take the mutex.
 */
#include "LocalStorageServer.h"

#include "ServerThread.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QXmlStreamReader>

namespace kvr::test {

// HMAC-SHA1 in Base64. The Qt call takes the message first and the key second.
QByteArray storageSignature(const QByteArray& secret, const QByteArray& stringToSign) {
  return QMessageAuthenticationCode::hash(stringToSign, secret, QCryptographicHash::Sha1).toBase64();
}

quint64 storageCrc64(const QByteArray& data) {
  // Bitwise CRC-64/XZ (ECMA-182 polynomial, reflected), deliberately without a table.
  quint64 crc = ~0ULL;
  for (unsigned char byte : data) {
    // In the reflected form the byte enters at the low end. Each of the eight steps shifts right
    // by one bit and folds in the polynomial when the bit shifted out was 1. Empty data gives 0.
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xC96C5795D7870F42ULL : crc >> 1;
  }
  return ~crc;
}

namespace {
QByteArray reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// The quotes are part of the value, so an If-Match header has to carry them as well to compare
// equal.
QByteArray etagOf(const QByteArray& data) {
  return '"' + QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toUpper() + '"';
}

QByteArray xmlEscape(const QString& s) { return s.toHtmlEscaped().toUtf8(); }

// One client connection. The parsing state lives in members, because a large upload arrives over
// many reads: m_headEnd is -1 while the head is awaited, and afterwards holds the position of the
// blank line that ends it.
class Connection : public QObject {
 public:
  Connection(QTcpSocket* socket, LocalStorageServer* server) : m_socket(socket), m_server(server) {
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &Connection::onRead);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
  }

 private:
  void onRead() {
    m_buffer += m_socket->readAll();
    while (!m_silent) {
      if (m_headEnd < 0) {
        m_headEnd = m_buffer.indexOf("\r\n\r\n");
        if (m_headEnd < 0) return;
        // Parsed once per request; reads that only add body bytes skip this step.
        parseHead();
      }
      // The 4 is the blank line's CRLF CRLF. A head ending at 120 with a length of 1000 waits for
      // 1124 bytes.
      if (m_buffer.size() < m_headEnd + 4 + m_length) return;
      m_request.body = m_buffer.mid(m_headEnd + 4, m_length);
      m_buffer.remove(0, m_headEnd + 4 + m_length);
      // Reset before the answer, so the next pass looks for a new head. m_request stays as it is,
      // since respond() still asks for its method.
      m_headEnd = -1;
      respond(m_server->handle(m_request));
    }
  }

  void parseHead() {
    // Starts from an empty request; otherwise query items and headers of the previous one on this
    // connection would remain.
    m_request = LocalStorageServer::Request();
    const QList<QByteArray> lines = m_buffer.left(m_headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    m_request.method = first.value(0);
    m_request.target = first.value(1);
    const int q = m_request.target.indexOf('?');
    // The path is decoded for signatures and object keys, while target stays as sent for the
    // matching in count() and in faults.
    m_request.path = QByteArray::fromPercentEncoding(q < 0 ? m_request.target : m_request.target.left(q));
    if (q >= 0) {
      for (const QByteArray& pair : m_request.target.mid(q + 1).split('&')) {
        if (pair.isEmpty()) continue;
        // Split before decoding, so an encoded '&' or '=' stays inside its value. An item without
        // '=', such as "uploads", gets an empty value.
        const int eq = pair.indexOf('=');
        m_request.query.insert(QByteArray::fromPercentEncoding(eq < 0 ? pair : pair.left(eq)),
                               eq < 0 ? QByteArray() : QByteArray::fromPercentEncoding(pair.mid(eq + 1)));
      }
    }
    for (int i = 1; i < lines.size(); ++i) {
      const int colon = lines[i].indexOf(':');
      if (colon > 0)
        m_request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    m_length = m_request.headers.value("content-length", "0").toInt();
  }

  void respond(const LocalStorageServer::Answer& a) {
    if (a.stall) {
      // From here on, incoming bytes are only collected, and the client has to give up by its own
      // timeout.
      m_silent = true;
      return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reason(a.status) + "\r\n";
    for (const auto& h : a.headers) head += h.first + ": " + h.second + "\r\n";
    // An announced length replaces the body's size, so a HEAD answer can state the object's size
    // without carrying its data.
    const qint64 length = a.announcedLength >= 0 ? a.announcedLength : a.body.size();
    head += "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
    // The length announced above is still the full one, so the client can tell that the body broke
    // off. This case comes before stallAfter and wins if both are set.
    if (a.cutAfter >= 0) {
      m_socket->write(head + a.body.left(a.cutAfter));
      m_socket->flush();
      m_socket->disconnectFromHost();
      m_silent = true;
      return;
    }
    // Sends the first part and then keeps the connection open without progress, unlike the cut,
    // which closes it.
    if (a.stallAfter >= 0) {
      m_socket->write(head + a.body.left(a.stallAfter));
      m_silent = true;
      return;
    }
    m_socket->write(head);
    // A HEAD answer has no body in HTTP; the client would read extra bytes as the start of the
    // next answer.
    if (m_request.method != "HEAD") m_socket->write(a.body);
  }

  QTcpSocket* m_socket;
  LocalStorageServer* m_server;
  QByteArray m_buffer;
  LocalStorageServer::Request m_request;
  int m_headEnd = -1;
  int m_length = 0;
  bool m_silent = false;
};

class Server : public QTcpServer {
 public:
  explicit Server(LocalStorageServer* owner) : m_owner(owner) {}

 protected:
  void incomingConnection(qintptr fd) override {
    auto* socket = new QTcpSocket;
    socket->setSocketDescriptor(fd);
    // Counted per accepted socket, so several requests over one kept connection count once.
    m_owner->countConnection();
    new Connection(socket, m_owner);
  }

 private:
  LocalStorageServer* m_owner;
};
}  // namespace

LocalStorageServer::LocalStorageServer(QByteArray accessKeyId, QByteArray accessKeySecret)
    : m_id(std::move(accessKeyId)), m_secret(std::move(accessKeySecret)) {
  // Id and secret are set before the thread starts, since it may serve requests from then on.
  // endpoint() reads the port without the mutex and relies on this function having run before the
  // constructor returns.
  m_thread = std::make_unique<ServerThread>([this](QObject* context) {
    auto* server = new Server(this);
    server->setParent(context);
    server->listen(QHostAddress::LocalHost, 0);
    m_port = server->serverPort();
  });
}

LocalStorageServer::~LocalStorageServer() = default;

QString LocalStorageServer::endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
QString LocalStorageServer::fallbackUrl() const { return endpoint() + QStringLiteral("/upload/oss/add"); }

void LocalStorageServer::addBucket(const QString& bucket) {
  QMutexLocker lock(&m_mutex);
  // Indexing creates the bucket when it is missing and leaves an existing one with its objects.
  m_buckets[bucket];
}

void LocalStorageServer::putObject(const QString& bucket, const QString& key, const QByteArray& data) {
  QMutexLocker lock(&m_mutex);
  m_buckets[bucket][key] = data;
}

bool LocalStorageServer::hasObject(const QString& bucket, const QString& key) const {
  QMutexLocker lock(&m_mutex);
  return m_buckets.value(bucket).contains(key);
}

QByteArray LocalStorageServer::object(const QString& bucket, const QString& key) const {
  QMutexLocker lock(&m_mutex);
  return m_buckets.value(bucket).value(key);
}

QStringList LocalStorageServer::keys(const QString& bucket) const {
  QMutexLocker lock(&m_mutex);
  return m_buckets.value(bucket).keys();
}

int LocalStorageServer::openUploads() const {
  QMutexLocker lock(&m_mutex);
  // An upload leaves the list when it is completed or aborted, so what remains was begun and never
  // ended.
  return m_uploads.size();
}

int LocalStorageServer::abortedUploads() const {
  QMutexLocker lock(&m_mutex);
  return m_aborted;
}

void LocalStorageServer::addFault(const Fault& fault) {
  QMutexLocker lock(&m_mutex);
  m_faults.append(fault);
}

void LocalStorageServer::setListPageSize(int size) {
  QMutexLocker lock(&m_mutex);
  m_pageSize = size;
}

void LocalStorageServer::setFallbackReply(int status, const QByteArray& body) {
  QMutexLocker lock(&m_mutex);
  // A status above 0 makes the form upload answer with this reply and store nothing; 0 goes back
  // to normal handling.
  m_fallbackStatus = status;
  m_fallbackBody = body;
}

QList<LocalStorageServer::FormPart> LocalStorageServer::lastForm() const {
  QMutexLocker lock(&m_mutex);
  return m_lastForm;
}

QList<LocalStorageServer::Request> LocalStorageServer::requests() const {
  QMutexLocker lock(&m_mutex);
  return m_log;
}

int LocalStorageServer::count(const QByteArray& method, const QByteArray& targetPart) const {
  QMutexLocker lock(&m_mutex);
  int n = 0;
  // Compares with the target as sent, query included, so "partNumber=" finds the part uploads.
  // Encoded characters have to be given in their encoded form.
  for (const Request& r : m_log) n += (method == "*" || r.method == method) && r.target.contains(targetPart);
  return n;
}

LocalStorageServer::Answer LocalStorageServer::error(int status, const char* code, const char* message) const {
  Answer a;
  a.status = status;
  a.headers.append(QPair<QByteArray, QByteArray>("Content-Type", "application/xml"));
  a.body = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>") + code + "</Code><Message>" +
           message + "</Message></Error>";
  return a;
}

// Holds the mutex from here to the answer. The two handlers it calls touch buckets and uploads
// without locking, so they must be called only with the mutex held.
LocalStorageServer::Answer LocalStorageServer::handle(const Request& incoming) {
  Request request = incoming;
  QMutexLocker lock(&m_mutex);
  // The fallback upload is the service's own endpoint, not signed storage.
  const bool fallback = request.path == "/upload/oss/add";
  if (!fallback) {
    static const QList<QByteArray> subresources = {"acl",        "uploads", "delete",    "uploadId",
                                                   "partNumber", "append",  "objectMeta"};
    QByteArray resource = request.path;
    // A path of "/photos" is signed as "/photos/", while "/photos/a.jpg" is signed unchanged.
    if (resource.count('/') == 1) resource += '/';  // "/bucket" names the bucket
    QByteArray sub;
    for (auto it = request.query.constBegin(); it != request.query.constEnd(); ++it) {
      // Only the listed names are signed. "uploads" without a value adds "?uploads", while a
      // listing's prefix or marker adds nothing.
      if (!subresources.contains(it.key())) continue;
      sub += sub.isEmpty() ? '?' : '&';
      sub += it.key() + (it.value().isEmpty() ? QByteArray() : '=' + it.value());
    }
    QByteArray ossHeaders;
    for (auto it = request.headers.constBegin(); it != request.headers.constEnd(); ++it)
      if (it.key().startsWith("x-oss-")) ossHeaders += it.key() + ':' + it.value() + '\n';
    // An absent header still leaves its empty line, because each field has a fixed place in the
    // signed text.
    const QByteArray toSign = request.method + '\n' + request.headers.value("content-md5") + '\n' +
                              request.headers.value("content-type") + '\n' + request.headers.value("date") + '\n' +
                              ossHeaders + resource + sub;
    // The result is only noted here. The rejection comes after the faults, so a scripted failure
    // takes precedence over a 403.
    request.signatureOk =
        request.headers.value("authorization") == "OSS " + m_id + ':' + storageSignature(m_secret, toSign);
  }
  // Logged with the signature result and before the faults, so tests also see the requests that
  // were made to fail.
  m_log.append(request);

  bool wrongCrc = false;
  bool noCrc = false;
  // Faults are tried in the order they were added, and several can act on one request: the
  // checksum flags add up until a fault produces an answer itself.
  for (int i = 0; i < m_faults.size(); ++i) {
    Fault& f = m_faults[i];
    if ((f.method != "*" && f.method != request.method) || !request.target.contains(f.match) || f.times == 0) continue;
    // With times 2 a fault acts on the first two matching requests and is skipped once it reaches
    // 0. A negative value does not run out.
    if (f.times > 0) --f.times;
    noCrc = noCrc || f.noCrc;
    // Swaps the stored object before the request is served, so this very request already sees the
    // new content, as if another client had overwritten it. A path that names only a bucket has no
    // object to swap.
    if (f.replace) {
      const QString path = QString::fromUtf8(request.path);
      const int slash = path.indexOf(QLatin1Char('/'), 1);
      if (slash > 0) m_buckets[path.mid(1, slash - 1)][path.mid(slash + 1)] = f.replaceBody;
    }
    if (f.stall) {
      Answer a;
      a.stall = true;
      return a;
    }
    if (f.status > 0) return error(f.status, "InjectedFault", "scripted failure");
    wrongCrc = wrongCrc || f.wrongCrc;
    // The request is carried out in full and only its answer is broken, so an upload may be stored
    // although the client sees a failure.
    if (f.cutAfter >= 0 || f.stallAfter >= 0) {
      Answer a = fallback ? handleFallback(request) : handleStorage(request, wrongCrc, noCrc);
      a.cutAfter = f.cutAfter;
      a.stallAfter = f.stallAfter;
      return a;
    }
  }
  if (fallback) return handleFallback(request);
  if (!request.signatureOk)
    return error(403, "SignatureDoesNotMatch", "The request signature we calculated does not match");
  return handleStorage(request, wrongCrc, noCrc);
}

// Walks the form from delimiter to delimiter, keeps the parts for lastForm(), and stores the file
// under the bucket and key named by the other fields.
LocalStorageServer::Answer LocalStorageServer::handleFallback(const Request& request) {
  // multipart/form-data: remember the parts in their order.
  const QByteArray type = request.headers.value("content-type");
  const int b = type.indexOf("boundary=");
  if (request.method != "POST" || b < 0) return error(400, "BadForm", "not a form");
  // Skips the 9 characters of "boundary=". The value may come in quotes, which are not part of the
  // delimiter.
  QByteArray boundary = type.mid(b + 9);
  if (boundary.startsWith('"')) boundary = boundary.mid(1, boundary.size() - 2);
  const QByteArray delimiter = "--" + boundary;
  QList<FormPart> parts;
  int at = request.body.indexOf(delimiter);
  while (at >= 0) {
    at += delimiter.size();
    // Two dashes right after a delimiter mark the end of the form.
    if (request.body.mid(at, 2) == "--") break;
    at += 2;  // CRLF
    const int headEnd = request.body.indexOf("\r\n\r\n", at);
    // The CRLF in front of a delimiter belongs to it and not to the part, so it is searched for
    // together with it and stays out of the body.
    const int next = request.body.indexOf("\r\n" + delimiter, headEnd);
    if (headEnd < 0 || next < 0) break;
    FormPart part;
    for (const QByteArray& line : request.body.mid(at, headEnd - at).split('\n')) {
      const int colon = line.indexOf(':');
      if (colon < 0) continue;
      const QByteArray name = line.left(colon).trimmed().toLower();
      if (name == "content-disposition") part.disposition = line.mid(colon + 1).trimmed();
      if (name == "content-type") {
        part.contentType = line.mid(colon + 1).trimmed();
        // Kept apart from the value, so a test can tell a missing header from an empty one.
        part.hasContentType = true;
      }
    }
    // With the head ending at 50 and the next delimiter's CRLF at 64, the body is the 10 bytes
    // from 54.
    part.body = request.body.mid(headEnd + 4, next - headEnd - 4);
    parts.append(part);
    at = next + 2;
  }
  // Remembered before any reply is chosen, so lastForm() also works when a failure is scripted.
  m_lastForm = parts;
  Answer a;
  a.headers.append(QPair<QByteArray, QByteArray>("Content-Type", "application/json"));
  if (m_fallbackStatus > 0) {
    a.status = m_fallbackStatus;
    a.body = m_fallbackBody;
    return a;
  }
  QString bucket, key;
  QByteArray file;
  // The patterns include the closing quote, which keeps "file" from matching the "file_name"
  // field.
  for (const FormPart& p : parts) {
    if (p.disposition.contains("name=\"bucket_name\""))
      bucket = QString::fromLatin1(p.body);
    else if (p.disposition.contains("name=\"file_name\""))
      key = QString::fromLatin1(p.body);
    else if (p.disposition.contains("name=\"file\""))
      file = p.body;
  }
  // The failure is told by retcode 0 in the JSON; the status keeps its default.
  if (bucket.isEmpty() || key.isEmpty()) {
    a.body = R"({"retcode":0,"msg":"missing fields"})";
    return a;
  }
  // Goes into the same buckets as signed uploads, so hasObject() and object() find it. A missing
  // bucket is created.
  m_buckets[bucket][key] = file;
  QJsonObject o{{"retcode", 1}, {"data", QStringLiteral("http://%1.storage.local/%2").arg(bucket, key)}};
  a.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
  return a;
}

// Handles bucket requests first, then multipart uploads, then plain objects. The order matters: a
// part upload is also a PUT and would otherwise be stored as the whole object.
LocalStorageServer::Answer LocalStorageServer::handleStorage(const Request& request, bool wrongCrc, bool noCrc) {
  const QString path = QString::fromUtf8(request.path);
  const int slash = path.indexOf(QLatin1Char('/'), 1);
  // "/b/dir/f" has its second slash at 2, which gives bucket "b" and key "dir/f". Without a second
  // slash the length -1 takes the rest, and the key stays empty.
  const QString bucket = path.mid(1, slash < 0 ? -1 : slash - 1);
  const QString key = slash < 0 ? QString() : path.mid(slash + 1);
  const QByteArray md5 = request.headers.value("content-md5");
  // Checked before anything changes, so a body that does not match its digest is not stored.
  if (!md5.isEmpty() && md5 != QCryptographicHash::hash(request.body, QCryptographicHash::Md5).toBase64())
    return error(400, "InvalidDigest", "Content-MD5 does not match");
  auto withCrc = [wrongCrc, noCrc](Answer a, const QByteArray& data) {
    // Flipping the lowest bit gives a well-formed checksum that is certain to differ from the
    // right one.
    const quint64 crc = storageCrc64(data) ^ (wrongCrc ? 1ULL : 0ULL);
    if (!noCrc) a.headers.append(QPair<QByteArray, QByteArray>("x-oss-hash-crc64ecma", QByteArray::number(crc)));
    a.headers.append(QPair<QByteArray, QByteArray>("ETag", etagOf(data)));
    return a;
  };
  const QByteArray& m = request.method;

  if (key.isEmpty()) {
    if (m == "PUT") {
      if (m_buckets.contains(bucket)) return error(409, "BucketAlreadyExists", "exists");
      m_buckets[bucket];
      return Answer();
    }
    // Has to come before the indexing below, which would create the missing bucket.
    if (!m_buckets.contains(bucket)) return error(404, "NoSuchBucket", "no such bucket");
    auto& objects = m_buckets[bucket];
    if (m == "GET") {
      const QString prefix = QString::fromUtf8(request.query.value("prefix"));
      const QString marker = QString::fromUtf8(request.query.value("marker"));
      // The client's wish is capped by the page size of the test, so paging can be provoked with a
      // few objects.
      const int maxKeys = qMin(request.query.value("max-keys", "100").toInt(), m_pageSize);
      QByteArray body =
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult><Name>" + xmlEscape(bucket) + "</Name>";
      int n = 0;
      QString last;
      bool truncated = false;
      for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        // The marker itself is excluded, so a page continues after the last key of the one before.
        // This relies on the objects being walked in key order.
        if (!it.key().startsWith(prefix) || (!marker.isEmpty() && it.key() <= marker)) continue;
        // Set only when a further match exists beyond a full page. With keys a, b, c and a page of
        // 2, the third sets it and the next marker is b; with just a and b the listing ends
        // complete.
        if (n == maxKeys) {
          truncated = true;
          break;
        }
        body += "<Contents><Key>" + xmlEscape(it.key()) + "</Key><Size>" + QByteArray::number(it.value().size()) +
                "</Size></Contents>";
        last = it.key();
        ++n;
      }
      body += QByteArray("<IsTruncated>") + (truncated ? "true" : "false") + "</IsTruncated>";
      if (truncated) body += "<NextMarker>" + xmlEscape(last) + "</NextMarker>";
      body += "</ListBucketResult>";
      Answer a;
      a.headers.append(QPair<QByteArray, QByteArray>("Content-Type", "application/xml"));
      a.body = body;
      return a;
    }
    if (m == "POST" && request.query.contains("delete")) {
      QXmlStreamReader r(request.body);
      QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DeleteResult>";
      while (!r.atEnd()) {
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == QLatin1String("Key")) {
          const QString k = r.readElementText();
          // Removing a key that does not exist does nothing, and it is still reported as deleted.
          objects.remove(k);
          body += "<Deleted><Key>" + xmlEscape(k) + "</Key></Deleted>";
        }
      }
      body += "</DeleteResult>";
      Answer a;
      a.headers.append(QPair<QByteArray, QByteArray>("Content-Type", "application/xml"));
      a.body = body;
      return a;
    }
    return error(400, "NotSupported", "bucket request");
  }

  if (!m_buckets.contains(bucket)) return error(404, "NoSuchBucket", "no such bucket");
  auto& objects = m_buckets[bucket];
  if (m == "POST" && request.query.contains("uploads")) {
    // The counter only goes up, so an id is not used twice, even after its upload has ended.
    const QString id = QStringLiteral("upload%1").arg(m_nextUpload++);
    // The parts are collected here, and the object itself changes only when the upload is
    // completed.
    m_uploads.insert(id, Upload{bucket, key, {}});
    Answer a;
    a.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InitiateMultipartUploadResult><Bucket>" + xmlEscape(bucket) +
             "</Bucket><Key>" + xmlEscape(key) + "</Key><UploadId>" + id.toUtf8() +
             "</UploadId></InitiateMultipartUploadResult>";
    return a;
  }
  if (request.query.contains("uploadId")) {
    const QString id = QString::fromUtf8(request.query.value("uploadId"));
    // A completed or aborted upload has left the list, so a late part for it ends here.
    if (!m_uploads.contains(id)) return error(404, "NoSuchUpload", "no such upload");
    Upload& up = m_uploads[id];
    if (m == "PUT") {
      const int number = request.query.value("partNumber").toInt();
      // Parts may arrive in any order, and sending a number again replaces the earlier data.
      up.parts[number] = request.body;
      Answer a;
      a.headers.append(QPair<QByteArray, QByteArray>("ETag", etagOf(request.body)));
      return a;
    }
    if (m == "DELETE") {
      m_uploads.remove(id);
      ++m_aborted;
      Answer a;
      a.status = 204;
      return a;
    }
    if (m == "POST") {
      QByteArray data;
      QXmlStreamReader r(request.body);
      int expected = 1;
      while (!r.atEnd()) {
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == QLatin1String("PartNumber")) {
          const int number = r.readElementText().toInt();
          // The list has to run 1, 2, 3 without gaps. For 1, 3 the second entry meets an expected
          // 2 and fails; nothing is stored and the upload stays open.
          if (number != expected++ || !up.parts.contains(number)) return error(400, "InvalidPart", "part missing");
          data += up.parts.value(number);
        }
      }
      objects[key] = data;
      m_uploads.remove(id);
      Answer a;
      a.body = "<CompleteMultipartUploadResult/>";
      // The checksum covers the joined data, so the client can compare it with one over its whole
      // file.
      return withCrc(a, data);
    }
  }
  if (m == "PUT") {
    objects[key] = request.body;
    return withCrc(Answer(), request.body);
  }
  if (!objects.contains(key)) {
    // A HEAD answer cannot carry the XML error, so the status alone tells that the object is
    // missing.
    if (m == "HEAD") {
      Answer a;
      a.status = 404;
      return a;
    }
    return error(404, "NoSuchKey", "no such key");
  }
  const QByteArray data = objects.value(key);
  const QByteArray ifMatch = request.headers.value("if-match");
  // Lets a client that downloads in pieces notice that the object changed in between: the ETag it
  // saw first no longer fits.
  if ((m == "GET" || m == "HEAD") && !ifMatch.isEmpty() && ifMatch != etagOf(data))
    return error(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not hold");
  if (m == "HEAD") {
    Answer a = withCrc(Answer(), data);
    a.announcedLength = data.size();
    return a;
  }
  if (m == "GET") {
    const QByteArray range = request.headers.value("range");
    if (range.startsWith("bytes=")) {
      const QList<QByteArray> ends = range.mid(6).split('-');
      const qint64 from = ends.value(0).toLongLong();
      // Both ends are inclusive and the last one is limited to the data: "bytes=10-19" yields 10
      // bytes, but on an object of 15 bytes it ends at 14 and yields 5.
      const qint64 to = qMin<qint64>(ends.value(1).toLongLong(), data.size() - 1);
      // Checksum and ETag describe the whole object, not the piece sent, so they can be compared
      // only after all pieces are joined.
      Answer a = withCrc(Answer(), data);
      a.status = 206;
      a.headers.append(QPair<QByteArray, QByteArray>(
          "Content-Range",
          "bytes " + QByteArray::number(from) + '-' + QByteArray::number(to) + '/' + QByteArray::number(data.size())));
      a.body = data.mid(static_cast<int>(from), static_cast<int>(to - from + 1));
      return a;
    }
    Answer a = withCrc(Answer(), data);
    a.body = data;
    return a;
  }
  // Reached only for an existing object; a missing key was answered with 404 above.
  if (m == "DELETE") {
    objects.remove(key);
    Answer a;
    a.status = 204;
    return a;
  }
  return error(400, "NotSupported", "object request");
}

}  // namespace kvr::test
