/*
 * Carries out storage requests as blocking calls on a worker thread. The SDK operations ask for
 * the bucket to be created, run their call, emit sgEffect (a deletion does not) and then finished;
 * transfers also report through ProgressCallback, which takes the request id from m_comId. A
 * failed transfer shows as an empty effect. RequestPostFileAtOSS does without the SDK: it posts a
 * form over HTTP and waits in a local event loop for a JSON answer. Every way out of a slot emits
 * finished, since the controller frees worker and thread on that signal.
 */
#include "KVRAos.h"

#include <atomic>
#include <set>

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include "LogMask.h"
#include "ReplyBody.h"
#include "TSpdlog.h"

namespace {
// One last reported percentage for every worker of the process.
std::atomic<qint64> g_lastPercent{0};

// 8 * 1024 * 1024. Part size and thread count are passed by the multithreaded variants only; the
// plain ones leave both to the request's defaults.
constexpr uint64_t kPartSize = 8388608;
constexpr uint32_t kThreads = 4;

// Masks before clipping, so the masking sees the whole text and not one cut in the middle of a
// match.
QString maskForLog(const QString& text) { return kvr::clipForLog(kvr::maskCredentials(text)); }

// A file name inside a quoted header parameter: quote and line breaks percent-encoded.
QByteArray quotedFileName(const QString& name) {
  QByteArray out;
  // Works on UTF-8 bytes: the three characters are ASCII and cannot occur inside a multi-byte
  // sequence. A name such as a"b becomes a%22b.
  for (char c : name.toUtf8()) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}
}  // namespace

KVRAos::KVRAos(const StorageSettings& settings, QObject* parent)
    : QObject(parent),
      m_endpoint(settings.regionalEndpoint),
      m_accEndpoint(settings.accelerationEndpoint),
      m_keyId(settings.accessKeyId),
      m_keySecret(settings.accessKeySecret),
      m_fallbackUrl(settings.uploadFallbackUrl),
      m_timeoutMs(settings.transferTimeoutMs),
      m_maxReplyBytes(settings.maxReplyBytes),
      m_deleteRounds(settings.deleteRounds) {
  kvr::oss::InitializeSdk();
  kvr::oss::ClientConfiguration conf;
  conf.connectTimeoutMs = settings.connectTimeoutMs;
  conf.requestTimeoutMs = settings.transferTimeoutMs;
  conf.maxRetries = settings.maxRetries;
  m_client = std::make_unique<kvr::oss::OssClient>(m_endpoint, m_keyId, m_keySecret, conf);
  m_accClient = std::make_unique<kvr::oss::OssClient>(m_accEndpoint, m_keyId, m_keySecret, conf);
}

KVRAos::~KVRAos() {
  kvr::oss::ShutdownSdk();
  m_client.reset();
  m_accClient.reset();
  disconnect(this, &KVRAos::sgProgress, nullptr, nullptr);
  disconnect(this, &KVRAos::sgEffect, nullptr, nullptr);
}

QString KVRAos::Upload_Address(std::string bucket, std::string ObjectName) {
  // Scheme and host of the regional endpoint, so https endpoints give https addresses.
  QString endpoint = QString::fromStdString(m_endpoint).trimmed();
  // Without a scheme QUrl would take a bare host name for a path, and host() below would be empty.
  if (!endpoint.contains(QLatin1String("://"))) endpoint = QStringLiteral("http://") + endpoint;
  const QUrl url(endpoint);
  QString host = url.host();
  // port() is -1 when the endpoint names none, so nothing is added then. Bucket b, host h, port
  // 8443 and object o give b.h:8443/o after the scheme.
  if (url.port() > 0) host += QLatin1Char(':') + QString::number(url.port());
  const QString address = url.scheme() + QStringLiteral("://") + QString::fromStdString(bucket) + QLatin1Char('.') +
                          host + QLatin1Char('/') + QString::fromStdString(ObjectName);
  TSpdlog::getInstance()->otherInfo(QStringLiteral("OSS:上传URL:") + address);
  return address;
}

void KVRAos::ProgressCallback(size_t, int64_t transferred, int64_t total, void* userData) {
  // An unknown or zero total has no percentage and would divide by zero below.
  if (total <= 0) return;
  auto* self = static_cast<KVRAos*>(userData);
  // Multiplied before the integer division, which drops the fraction: 5 of 8 bytes give 500 / 8 =
  // 62, where dividing first would give 0 until the end.
  const qint64 percent = static_cast<qint64>(transferred) * 100 / static_cast<qint64>(total);
  qint64 last = g_lastPercent.load();
  // If several threads arrive with the same new percentage, the exchange succeeds for one of them
  // and the others return, so it is emitted once.
  if (percent == last || !g_lastPercent.compare_exchange_strong(last, percent)) return;
  emit self->sgProgress(self->m_comId, percent);
  if (percent == 100) self->m_comId.clear();
}

// Called ahead of reads and deletions too, and through the client that does the operation, which
// costs one more request each time.
void KVRAos::createBucket(const kvr::oss::OssClient& client, const std::string& bucket) {
  client.CreateBucket(kvr::oss::CreateBucketRequest(bucket, kvr::oss::Standard));  // outcome ignored: it may exist
}

void KVRAos::Upload_BUFFER_Simpleness(QString com_id, std::string bucket, std::string ObjectName,
                                      std::shared_ptr<std::iostream> buffer) {
  // Set before the transfer starts, because the static callback gets no id, only this object as
  // userData.
  m_comId = com_id;
  createBucket(*m_client, bucket);
  kvr::oss::PutObjectRequest request(bucket, ObjectName, buffer);
  request.setTransferProgress({&KVRAos::ProgressCallback, this});
  const auto outcome = m_client->PutObject(request);
  const QString effect = outcome.isSuccess() ? Upload_Address(bucket, ObjectName) : QString();
  emit sgEffect(com_id, effect);
  emit finished();
}

void KVRAos::Upload_FILE_Simpleness(QString com_id, std::string bucket, std::string ObjectName, QString file,
                                    bool enableCDN) {
  uploadFile(com_id, bucket, ObjectName, file, enableCDN, false);
}

void KVRAos::Upload_FILE_Multithread(QString com_id, std::string bucket, std::string ObjectName, QString file,
                                     bool enableCDN) {
  uploadFile(com_id, bucket, ObjectName, file, enableCDN, true);
}

void KVRAos::uploadFile(const QString& com_id, const std::string& bucket, const std::string& key, const QString& file,
                        bool enableCDN, bool multipart) {
  m_comId = com_id;
  // QFileInfo gives size 0 for a missing file as well, so that case also ends here, before any
  // request is sent.
  if (QFileInfo(file).size() == 0) {
    TSpdlog::getInstance()->otherError(QStringLiteral("OSS:文件大小为0:") + file);
    emit sgEffect(com_id, QString());
    emit finished();
    return;
  }
  // The choice affects the transfer only: the address reported below is built from the regional
  // endpoint in both cases.
  const kvr::oss::OssClient& client = enableCDN ? *m_accClient : *m_client;
  createBucket(client, bucket);
  const std::string path = file.toLocal8Bit().toStdString();
  std::unique_ptr<kvr::oss::UploadObjectRequest> request =
      multipart ? std::make_unique<kvr::oss::UploadObjectRequest>(bucket, key, path, std::string(), kPartSize, kThreads)
                : std::make_unique<kvr::oss::UploadObjectRequest>(bucket, key, path);
  request->setTransferProgress({&KVRAos::ProgressCallback, this});
  const auto outcome = client.ResumableUploadObject(*request);
  const QString effect = outcome.isSuccess() ? Upload_Address(bucket, key) : QString();
  emit sgEffect(com_id, effect);
  emit finished();
}

void KVRAos::Download_FILE_Simpleness(QString com_id, std::string bucket, std::string ObjectName, QString file) {
  download(com_id, bucket, ObjectName, file, false);
}

void KVRAos::Download_FILE_Multithread(QString com_id, std::string bucket, std::string ObjectName, QString file) {
  download(com_id, bucket, ObjectName, file, true);
}

void KVRAos::download(const QString& com_id, const std::string& bucket, const std::string& key, const QString& file,
                      bool multipart) {
  m_comId = com_id;
  createBucket(*m_client, bucket);
  const std::string path = file.toLocal8Bit().toStdString();
  std::unique_ptr<kvr::oss::DownloadObjectRequest> request =
      multipart
          ? std::make_unique<kvr::oss::DownloadObjectRequest>(bucket, key, path, std::string(), kPartSize, kThreads)
          : std::make_unique<kvr::oss::DownloadObjectRequest>(bucket, key, path);
  request->setTransferProgress({&KVRAos::ProgressCallback, this});
  const auto outcome = m_client->ResumableDownloadObject(*request);
  // The caller already knows the local path, so success is reported as a fixed word and not as an
  // address.
  emit sgEffect(com_id, outcome.isSuccess() ? QStringLiteral("succeed") : QString());
  emit finished();
}

void KVRAos::DoesObjectExist(QString com_id, std::string bucket, std::string key) {
  createBucket(*m_client, bucket);
  emit sgEffect(com_id, m_client->DoesObjectExist(bucket, key) ? QStringLiteral("succeed") : QString());
  emit finished();
}

void KVRAos::HeadObject(QString com_id, std::string bucket, std::string key) {
  createBucket(*m_client, bucket);
  const auto outcome = m_client->HeadObject(bucket, key);
  // The length travels as text; a failed query gives the same "0" as an object of length zero.
  emit sgEffect(com_id, outcome.isSuccess() ? QString::number(outcome.result().ContentLength()) : QStringLiteral("0"));
  emit finished();
}

void KVRAos::DeleteObject(QString com_id, std::string bucket, std::string prefix) {
  // An empty prefix would name every object of the bucket.
  if (prefix.empty()) {
    TSpdlog::getInstance()->otherError(QStringLiteral("OSS:拒绝删除空前缀"));
    emit finished();
    return;
  }
  createBucket(*m_client, bucket);
  std::set<std::string> tried;
  // Lists again after each deletion, in case one listing did not hold every key, and for at most
  // m_deleteRounds rounds. If round one lists a and b, both are deleted; an empty second listing
  // ends the loop, and so does one that shows just a and b again.
  for (int round = 0; round < m_deleteRounds; ++round) {
    const auto listing = m_client->ListObjects(bucket, prefix);
    if (!listing.isSuccess() || listing.result().ObjectSummarys().empty()) break;
    kvr::oss::DeleteObjectsRequest request(bucket);
    bool fresh = false;
    for (const auto& summary : listing.result().ObjectSummarys()) {
      request.addKey(summary.Key());
      // The insert stands first so that it runs for every key; with fresh on the left, || would
      // skip it after the first new key and tried would be incomplete.
      fresh = tried.insert(summary.Key()).second || fresh;
    }
    // Keys that came back after being deleted once: the deletion does not take, stop.
    if (!fresh) break;
    m_client->DeleteObjects(request);
  }
  emit finished();
}

void KVRAos::RequestPostFileAtOSS(QString com_id, QString bucket, QString ObjectName, QString file) {
  auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  QHttpPart bucketPart;
  bucketPart.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"bucket_name\""));
  bucketPart.setBody(bucket.toLatin1());
  QHttpPart namePart;
  namePart.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"file_name\""));
  namePart.setBody(ObjectName.toLatin1());

  const QFileInfo info(file);
  if (!info.exists() || info.size() == 0) {
    delete multi;
    TSpdlog::getInstance()->otherError(QStringLiteral("RequestPostFileAtOSS：文件不存在或文件大小为0"));
    emit sgEffect(com_id, QString());
    emit finished();
    return;
  }
  QHttpPart filePart;
  const QString suffix = info.suffix();
  if (suffix == QLatin1String("mp3"))
    filePart.setRawHeader("Content-Type", "audio/mp3");
  else if (suffix == QLatin1String("zip"))
    filePart.setRawHeader("Content-Type", "application/x-zip-compressed");
  else
    filePart.setRawHeader("Content-Type", QByteArray());
  filePart.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=\"" +
                                                   quotedFileName(info.fileName() + QLatin1Char('.') + suffix) + "\"");
  auto* body = new QFile(file, multi);  // owned by the multipart body
  if (!body->open(QIODevice::ReadOnly)) {
    delete multi;
    TSpdlog::getInstance()->otherError(QStringLiteral("RequestPostFileAtOSS：文件被占用或打不开"));
    emit sgEffect(com_id, QString());
    emit finished();
    return;
  }
  // The part reads from the device while the upload runs and does not take it over, so the file
  // stays open until the reply has ended.
  filePart.setBodyDevice(body);
  multi->append(filePart);
  multi->append(bucketPart);
  multi->append(namePart);

  // Created here so that it belongs to the worker's thread, and declared before the loop, answer
  // and timer so that it outlives them. It is the parent of the reply, which in turn owns the form
  // and its file.
  QNetworkAccessManager nam;
  QNetworkRequest request{QUrl(m_fallbackUrl)};
  QNetworkReply* reply = nam.post(request, multi);
  multi->setParent(reply);
  QEventLoop loop;
  // The answer is the service's JSON: one beyond the limit is refused as it arrives.
  kvr::ReplyBody answer(reply, m_maxReplyBytes, [&loop] { loop.quit(); });
  QTimer silence;  // the wait ends after a silence, so the request always gets a result
  silence.setSingleShot(true);
  QObject::connect(&silence, &QTimer::timeout, reply, &QNetworkReply::abort);
  // Each sign of progress restarts the timer, so it measures silence and not total time: with
  // 30000 ms, an upload reporting every 10 seconds may run for many minutes.
  auto alive = [&silence, this] { silence.start(m_timeoutMs); };
  QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, alive);
  QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, alive);
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // Started once by hand, so a server that never reacts is covered too.
  alive();
  // Entering the loop after finished was already emitted would leave nothing to end it but the
  // timer.
  if (!reply->isFinished()) loop.exec();
  silence.stop();
  if (!reply->isFinished()) reply->abort();  // the thread is being ended
  answer.take();
  // The replacement text for an oversized answer is not JSON, so it parses to an empty object and
  // takes the failure branch below.
  const QString text = answer.tooLarge() ? QStringLiteral("(answer beyond %1 bytes)").arg(m_maxReplyBytes)
                                         : QString::fromUtf8(answer.bytes());
  reply->deleteLater();
  body->close();
  const QJsonObject json = QJsonDocument::fromJson(text.toUtf8()).object();
  QString effect;
  // Going through QVariant accepts both the number 1 and the string "1"; a missing field or an
  // unreadable answer gives 0 and counts as failure.
  if (json.value(QStringLiteral("retcode")).toVariant().toInt() == 1) {
    effect = json.value(QStringLiteral("data")).toVariant().toString();
  } else {
    TSpdlog::getInstance()->otherError(QStringLiteral("RequestPostFileAtOSS：服务器上传失败 ") + maskForLog(text));
  }
  emit sgEffect(com_id, effect);
  emit finished();
}
