#pragma once

#include <memory>

#include <QAtomicInt>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>


namespace kvr::test {
class ServerThread;
// An object-storage service on 127.0.0.1, port 0, on its own thread: checks request signatures
// (refusing bad ones as the service does), keeps objects in memory, supports multipart uploads,
// ranged reads (honouring If-Match), listing with truncation, batch delete and the service's fallback upload POST
// "/upload/oss/add". Faults are scripted per request; every request is logged.
class LocalStorageServer {
 public:
  struct Request {
    QByteArray method;
    QByteArray target;                     // as sent
    QByteArray path;                       // decoded, without query
    QMap<QByteArray, QByteArray> query;    // decoded
    QMap<QByteArray, QByteArray> headers;  // names lower-cased
    QByteArray body;
    bool signatureOk = false;
  };
  struct Fault {
    QByteArray method = "*";  // or an exact method
    QByteArray match;         // a text the raw target must contain ("" matches all)
    int status = 0;           // answer with this error status
    bool stall = false;       // never answer
    int stallAfter = -1;      // send the head and this many body bytes, then go silent
    int cutAfter = -1;        // send the head and this many body bytes, then close
    bool wrongCrc = false;    // announce a wrong CRC-64
    int times = -1;           // how often it applies; -1: always
    // Later fields: tests fill the ones above by position.
    bool noCrc = false;       // announce no CRC-64 (as for objects stored without one)
    bool replace = false;     // first replace the object with replaceBody (changed meanwhile)
    QByteArray replaceBody;
  };
  struct FormPart {
    QByteArray disposition;
    QByteArray contentType;
    bool hasContentType = false;
    QByteArray body;
  };

  LocalStorageServer(QByteArray accessKeyId, QByteArray accessKeySecret);
  ~LocalStorageServer();

  quint16 port() const { return m_port; }
  QString endpoint() const;     // "http://127.0.0.1:<port>"
  QString fallbackUrl() const;  // endpoint + "/upload/oss/add"

  void addBucket(const QString& bucket);
  void putObject(const QString& bucket, const QString& key, const QByteArray& data);
  bool hasObject(const QString& bucket, const QString& key) const;
  QByteArray object(const QString& bucket, const QString& key) const;
  QStringList keys(const QString& bucket) const;
  int openUploads() const;
  int abortedUploads() const;

  void addFault(const Fault& fault);
  void setListPageSize(int size);
  // The JSON the fallback POST answers; by default {"retcode":1,"data":"<address>"}.
  void setFallbackReply(int status, const QByteArray& body);
  QList<FormPart> lastForm() const;

  QList<Request> requests() const;
  int count(const QByteArray& method, const QByteArray& targetPart) const;
  // TCP connections accepted so far.
  int connections() const { return m_connections.loadAcquire(); }

  // Internal: called on the server thread.
  struct Answer {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    qint64 announcedLength = -1;  // HEAD: the object's length, without a body
    bool stall = false;
    int stallAfter = -1;
    int cutAfter = -1;
  };
  Answer handle(const Request& request);
  void countConnection() { m_connections.fetchAndAddOrdered(1); }

 private:
  struct Upload {
    QString bucket, key;
    QMap<int, QByteArray> parts;
  };
  Answer error(int status, const char* code, const char* message) const;
  Answer handleFallback(const Request& request);
  Answer handleStorage(const Request& request, bool wrongCrc, bool noCrc = false);

  QAtomicInt m_connections{0};
  mutable QMutex m_mutex;
  QByteArray m_id, m_secret;
  QMap<QString, QMap<QString, QByteArray>> m_buckets;
  QMap<QString, Upload> m_uploads;
  int m_nextUpload = 1;
  int m_aborted = 0;
  int m_pageSize = 1000;
  QList<Fault> m_faults;
  QList<Request> m_log;
  QList<FormPart> m_lastForm;
  int m_fallbackStatus = 0;
  QByteArray m_fallbackBody;
  quint16 m_port = 0;
  std::unique_ptr<ServerThread> m_thread;
};

// The server's own reading of the protocol (kept apart from the client's code).
QByteArray storageSignature(const QByteArray& secret, const QByteArray& stringToSign);
quint64 storageCrc64(const QByteArray& data);
}  // namespace kvr::test
