/*
 * Turns each storage call into HTTP requests for the shared transport and its answers into an
 * Outcome, which holds either a result or an error. Small uploads go out as one PUT; larger ones
 * are initiated, sent in parts and completed under one upload id. Downloads start with a HEAD,
 * whose length, ETag and CRC-64 govern the ranged GETs and the final checks, and reach their
 * target by a rename. Where the service sends a CRC-64, it is compared with one computed locally.
 */
#include "OssClient.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <QFile>
#include <QXmlStreamWriter>

#include "OssSigning.h"
#include "details/OssTransport.h"

namespace kvr::oss {
using details::HttpRequest;
using details::HttpResponse;

namespace {
std::atomic<int> g_sdkUsers{0};

OssError localError(const char* code, const std::string& message) {
  OssError e;
  e.code = code;
  e.message = message;
  return e;
}

QString localPath(const std::string& path) { return QString::fromLocal8Bit(path.c_str()); }

// False when the header is absent or not a decimal number. Callers then skip the comparison, so a
// service that sends no CRC does not fail the transfer.
bool crcHeader(const HttpResponse& r, uint64_t* crc) {
  const QByteArray v = r.headers.value("x-oss-hash-crc64ecma");
  if (v.isEmpty()) return false;
  bool ok = false;
  *crc = v.toULongLong(&ok);
  return ok;
}
}  // namespace

void InitializeSdk() { ++g_sdkUsers; }
void ShutdownSdk() { --g_sdkUsers; }

// Defined here so that the transport's types stay out of the public header.
struct OssClient::Private {
  details::Transport transport;
  ClientConfiguration config;
};

OssClient::OssClient(const std::string& endpoint, const std::string& accessKeyId, const std::string& accessKeySecret,
                     const ClientConfiguration& configuration)
    : d(new Private{details::Transport(details::Endpoint::parse(endpoint), QByteArray::fromStdString(accessKeyId),
                                       QByteArray::fromStdString(accessKeySecret), configuration),
                    configuration}) {}

// Must stay in this file: unique_ptr needs the complete Private to delete it, and the header
// merely declares it.
OssClient::~OssClient() = default;

Outcome<VoidResult> OssClient::CreateBucket(const CreateBucketRequest& request) const {
  HttpRequest r;
  r.verb = "PUT";
  r.bucket = request.bucket;
  // Indexed by the StorageClass value, so the order must follow that enum: IA is 1 and picks the
  // second name.
  static const char* const classes[] = {"Standard", "IA", "Archive"};
  QByteArray body;
  QXmlStreamWriter w(&body);
  w.writeStartElement(QStringLiteral("CreateBucketConfiguration"));
  w.writeTextElement(QStringLiteral("StorageClass"), QString::fromLatin1(classes[request.storageClass]));
  w.writeEndElement();
  r.body = body;
  r.contentType = "application/xml";
  const HttpResponse resp = d->transport.run(r);
  return resp.ok() ? Outcome<VoidResult>(VoidResult{}) : Outcome<VoidResult>(resp.error());
}

Outcome<PutObjectResult> OssClient::PutObject(const PutObjectRequest& request) const {
  QByteArray data;
  if (request.content) {
    std::iostream& s = *request.content;
    // The stream may stand at its end after being written; clear() drops the end-of-file state
    // before the seek. Without content an empty object is sent.
    s.clear();
    s.seekg(0, std::ios::beg);
    // A short last block makes read() fail while gcount() is still positive, so the loop keeps it.
    // With 100000 bytes the reads yield 65536, 34464 and then 0, which ends the loop.
    char buf[65536];
    while (s.read(buf, sizeof buf) || s.gcount() > 0) data.append(buf, static_cast<int>(s.gcount()));
  }
  HttpRequest r;
  r.verb = "PUT";
  r.bucket = request.bucket;
  r.key = request.key;
  r.body = data;
  r.withMd5 = true;
  details::ProgressSink sink(request.transferProgress(), data.size());
  sink.begin();
  const HttpResponse resp = d->transport.run(r, &sink);
  if (!resp.ok()) return Outcome<PutObjectResult>(resp.error());
  PutObjectResult result;
  result.eTag = resp.headers.value("etag").toStdString();
  uint64_t crc = 0;
  // The request has succeeded by now; a mismatch is still reported as a failure, because the
  // service's CRC does not describe the bytes sent.
  if (crcHeader(resp, &crc) && crc != crc64(data))
    return Outcome<PutObjectResult>(localError("Crc64Mismatch", "stored object differs"));
  result.crc64 = crc64(data);
  return Outcome<PutObjectResult>(result);
}

Outcome<PutObjectResult> OssClient::ResumableUploadObject(const UploadObjectRequest& request) const {
  QFile file(localPath(request.filePath));
  if (!file.open(QIODevice::ReadOnly)) return Outcome<PutObjectResult>(localError("FileNotReadable", request.filePath));
  const int64_t size = file.size();
  // A part size of 0 selects the default, which also keeps the division for the part count below
  // away from zero.
  const int64_t partSize =
      request.partSize > 0 ? static_cast<int64_t>(request.partSize) : static_cast<int64_t>(kDefaultPartSize);
  details::ProgressSink sink(request.transferProgress(), size);
  sink.begin();

  // An empty file takes this branch too, so a multipart upload has at least two parts.
  if (size <= partSize) {
    HttpRequest r;
    r.verb = "PUT";
    r.bucket = request.bucket;
    r.key = request.key;
    r.body = file.readAll();
    r.withMd5 = true;
    // The size was taken before the read; a different length means a read error or a file that
    // changed in between.
    if (r.body.size() != size) return Outcome<PutObjectResult>(localError("FileNotReadable", request.filePath));
    const HttpResponse resp = d->transport.run(r, &sink);
    if (!resp.ok()) return Outcome<PutObjectResult>(resp.error());
    uint64_t crc = 0;
    PutObjectResult result;
    result.crc64 = crc64(r.body);
    if (crcHeader(resp, &crc) && crc != result.crc64)
      return Outcome<PutObjectResult>(localError("Crc64Mismatch", "stored object differs"));
    result.eTag = resp.headers.value("etag").toStdString();
    return Outcome<PutObjectResult>(result);
  }

  // Multipart: initiate, parts (several in flight), complete; abort on any failure.
  HttpRequest init;
  init.verb = "POST";
  init.bucket = request.bucket;
  init.key = request.key;
  init.query["uploads"] = "";
  // Each initiate opens an upload of its own. Repeating it after a lost answer could leave one
  // behind whose id is unknown here.
  init.idempotent = false;
  const HttpResponse initResp = d->transport.run(init);
  if (!initResp.ok()) return Outcome<PutObjectResult>(initResp.error());
  const std::string uploadId = details::xmlText(initResp.body, QStringLiteral("UploadId")).toStdString();
  if (uploadId.empty()) return Outcome<PutObjectResult>(localError("BadReply", "no upload id"));

  // Tells the service to discard the parts held under uploadId. The outcome is ignored, so the
  // caller gets the error that led here.
  auto abort = [&] {
    HttpRequest a;
    a.verb = "DELETE";
    a.bucket = request.bucket;
    a.key = request.key;
    a.query["uploadId"] = uploadId;
    d->transport.run(a);
  };

  // Rounds up: 20 MiB in parts of 8 MiB gives 3 parts, the last of 4 MiB.
  const int64_t parts = (size + partSize - 1) / partSize;
  std::vector<HttpRequest> partRequests;
  uint64_t wholeCrc = 0;
  for (int64_t i = 0; i < parts; ++i) {
    HttpRequest p;
    p.verb = "PUT";
    p.bucket = request.bucket;
    p.key = request.key;
    // Part numbers start at 1, while the index that sets the file offset starts at 0.
    p.query["partNumber"] = std::to_string(i + 1);
    p.query["uploadId"] = uploadId;
    p.withMd5 = true;
    partRequests.push_back(p);
  }
  // Part bodies are read as each part starts, in order, so memory stays at the parts in flight
  // and the next part starts as soon as any one ends.
  const int parallel = std::max<int>(1, static_cast<int>(request.threadNum));
  // The last callback fills a part's body just before it is sent. It shares file and wholeCrc
  // without a lock, so it relies on run() calling it for one part at a time and once per part.
  const std::vector<HttpResponse> results = d->transport.run(
      std::move(partRequests), parallel, &sink, {}, [&](size_t k, HttpRequest& p, OssError* error) {
        // Part k starts at k * partSize: with 8 MiB parts of a 20 MiB file, k = 2 starts at 16 MiB
        // and must read min(8, 20 - 16) = 4 MiB.
        const int64_t from = static_cast<int64_t>(k) * partSize;
        file.seek(from);
        p.body = file.read(partSize);
        // A file that shrank while it was sent would complete a shorter object.
        if (p.body.size() != std::min(partSize, size - from)) {
          *error = localError("FileChanged", request.filePath);
          return false;
        }
        // Continues the CRC of the earlier parts, which gives the CRC of the whole file without a
        // second read, provided the parts come in ascending order.
        wholeCrc = crc64(wholeCrc, p.body.constData(), static_cast<size_t>(p.body.size()));
        return true;
      });
  for (const auto& r : results) {
    if (!r.ok()) {
      abort();
      return Outcome<PutObjectResult>(r.error());
    }
  }
  QByteArray body;
  QXmlStreamWriter w(&body);
  w.writeStartElement(QStringLiteral("CompleteMultipartUpload"));
  // The position in results stands for the part number, so results must be in request order, not
  // in order of completion.
  for (size_t i = 0; i < results.size(); ++i) {
    w.writeStartElement(QStringLiteral("Part"));
    w.writeTextElement(QStringLiteral("PartNumber"), QString::number(i + 1));
    w.writeTextElement(QStringLiteral("ETag"), QString::fromLatin1(results[i].headers.value("etag")));
    w.writeEndElement();
  }
  w.writeEndElement();
  HttpRequest complete;
  complete.verb = "POST";
  complete.bucket = request.bucket;
  complete.key = request.key;
  complete.query["uploadId"] = uploadId;
  complete.body = body;
  complete.contentType = "application/xml";
  // Not repeated: if the first attempt succeeded but its answer was lost, the upload id may
  // already be gone and the repeat would look like a failure.
  complete.idempotent = false;
  const HttpResponse done = d->transport.run(complete);
  if (!done.ok()) {
    abort();
    return Outcome<PutObjectResult>(done.error());
  }
  uint64_t crc = 0;
  // The parts were joined by the service, so this compares the finished object with the bytes read
  // from the file.
  if (crcHeader(done, &crc) && crc != wholeCrc)
    return Outcome<PutObjectResult>(localError("Crc64Mismatch", "stored object differs"));
  PutObjectResult result;
  result.crc64 = wholeCrc;
  result.eTag = done.headers.value("etag").toStdString();
  return Outcome<PutObjectResult>(result);
}

Outcome<ObjectMetaData> OssClient::ResumableDownloadObject(const DownloadObjectRequest& request) const {
  const auto head = HeadObject(request.bucket, request.key);
  if (!head.isSuccess()) return head;
  const int64_t size = head.result().ContentLength();
  const int64_t partSize =
      request.partSize > 0 ? static_cast<int64_t>(request.partSize) : static_cast<int64_t>(kDefaultPartSize);
  const QString target = localPath(request.filePath);
  // Beside the target, and so normally on the same file system, which rename() needs.
  const QString temp = target + QStringLiteral(".download");
  QFile out(temp);
  // Opened for reading as well, because the CRC check reads the file back through this handle.
  if (!out.open(QIODevice::ReadWrite | QIODevice::Truncate))
    return Outcome<ObjectMetaData>(localError("FileNotWritable", request.filePath));
  // The permissions survive the rename, so the finished file is also readable and writable by its
  // owner alone.
  out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // For every failure once the temporary file is open: removes it and leaves an existing target as
  // it was.
  auto fail = [&](OssError e) {
    out.close();
    out.remove();
    return Outcome<ObjectMetaData>(std::move(e));
  };

  std::vector<HttpRequest> ranges;
  // The end of a Range is inclusive, hence the - 1: 10 bytes in parts of 4 give 0-3, 4-7 and 8-9.
  // An empty object needs no ranges.
  for (int64_t from = 0; from < size; from += partSize) {
    HttpRequest r;
    r.verb = "GET";
    r.bucket = request.bucket;
    r.key = request.key;
    r.headers["Range"] = "bytes=" + std::to_string(from) + "-" + std::to_string(std::min(size, from + partSize) - 1);
    // Every range from the object the head saw: a changed object fails the download.
    if (!head.result().eTag.empty()) r.headers["If-Match"] = head.result().eTag;
    ranges.push_back(r);
  }
  details::ProgressSink sink(request.transferProgress(), size);
  sink.begin();
  bool writeFailed = false;
  // Writes each range at its own offset, so they may arrive in any order. The callback cannot
  // return an error and leaves writeFailed for the check after the run.
  const auto results = d->transport.run(ranges, std::max<int>(1, static_cast<int>(request.threadNum)), &sink,
                                        [&](size_t i, HttpResponse& r) {
                                          if (!r.ok()) return;
                                          const int64_t from = static_cast<int64_t>(i) * partSize;
                                          // The last range may be shorter. A body of another
                                          // length, such as the whole object from a server that
                                          // ignored Range in a download of several parts, counts
                                          // as a failure.
                                          const int64_t want = std::min(size, from + partSize) - from;
                                          if (r.body.size() != want || !out.seek(from) || out.write(r.body) != want)
                                            writeFailed = true;
                                          // results lives until all ranges are done; clearing the
                                          // written body keeps the whole object from piling up in
                                          // memory.
                                          r.body.clear();
                                        });
  for (const auto& r : results)
    if (!r.ok()) return fail(r.error());
  if (writeFailed) return fail(localError("ShortRead", "a range arrived incomplete"));
  if (!out.flush() || out.size() != size) return fail(localError("ShortRead", "length differs"));
  // Ranges can arrive out of order, so the CRC cannot be built up during the transfer. Reading the
  // file back also covers what was really written.
  if (head.result().hasCrc64) {
    out.seek(0);
    uint64_t crc = 0;
    while (!out.atEnd()) {
      const QByteArray chunk = out.read(1 << 20);
      // A failed read returns nothing and does not move towards the end; without this break the
      // loop would not finish. The incomplete CRC then goes to the comparison below.
      if (chunk.isEmpty()) break;
      crc = crc64(crc, chunk.constData(), static_cast<size_t>(chunk.size()));
    }
    if (crc != head.result().crc64) return fail(localError("Crc64Mismatch", "downloaded data differs"));
  }
  out.close();
  // One step: the old file stays in place until the new one replaces it.
  if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0)
    return fail(localError("FileNotWritable", request.filePath));
  return head;
}

// False means that the HEAD failed for whatever reason, a time-out included, so it does not prove
// that the object is absent.
bool OssClient::DoesObjectExist(const std::string& bucket, const std::string& key) const {
  return HeadObject(bucket, key).isSuccess();
}

Outcome<ObjectMetaData> OssClient::HeadObject(const std::string& bucket, const std::string& key) const {
  HttpRequest r;
  r.verb = "HEAD";
  r.bucket = bucket;
  r.key = key;
  const HttpResponse resp = d->transport.run(r);
  if (!resp.ok()) return Outcome<ObjectMetaData>(resp.error());
  ObjectMetaData meta;
  bool ok = false;
  meta.contentLength = resp.headers.value("content-length").toLongLong(&ok);
  // The download plans its ranges from this length, so an answer without a valid one is an error
  // rather than a size of 0.
  if (!ok) return Outcome<ObjectMetaData>(localError("BadReply", "no content length"));
  meta.hasCrc64 = crcHeader(resp, &meta.crc64);
  meta.eTag = resp.headers.value("etag").toStdString();
  return Outcome<ObjectMetaData>(meta);
}

Outcome<ListObjectsResult> OssClient::ListObjects(const std::string& bucket, const std::string& prefix) const {
  return ListObjects(ListObjectsRequest(bucket, prefix));
}

// Returns one page of at most maxKeys entries. To go on, the caller puts nextMarker into the
// marker of the next request while truncated is set.
Outcome<ListObjectsResult> OssClient::ListObjects(const ListObjectsRequest& request) const {
  HttpRequest r;
  r.verb = "GET";
  r.bucket = request.bucket;
  r.query["prefix"] = request.prefix;
  if (!request.marker.empty()) r.query["marker"] = request.marker;
  r.query["max-keys"] = std::to_string(request.maxKeys);
  if (request.prefix.empty()) r.query.erase("prefix");
  const HttpResponse resp = d->transport.run(r);
  if (!resp.ok()) return Outcome<ListObjectsResult>(resp.error());
  ListObjectsResult result;
  // Keys and sizes are gathered as two separate lists and paired by position; a key without a
  // matching size gets 0.
  const auto keys = details::xmlTexts(resp.body, QStringLiteral("Key"));
  const auto sizes = details::xmlTexts(resp.body, QStringLiteral("Size"));
  for (size_t i = 0; i < keys.size(); ++i) {
    ObjectSummary s;
    s.key = keys[i].toStdString();
    s.size = i < sizes.size() ? sizes[i].toLongLong() : 0;
    result.summaries.push_back(s);
  }
  result.truncated = details::xmlText(resp.body, QStringLiteral("IsTruncated")) == QLatin1String("true");
  result.nextMarker = details::xmlText(resp.body, QStringLiteral("NextMarker")).toStdString();
  return Outcome<ListObjectsResult>(result);
}

Outcome<DeleteObjectsResult> OssClient::DeleteObjects(const DeleteObjectsRequest& request) const {
  QByteArray body;
  QXmlStreamWriter w(&body);
  w.writeStartElement(QStringLiteral("Delete"));
  // With Quiet off the service names each deleted key in its answer, and deletedKeys is filled
  // from those names.
  w.writeTextElement(QStringLiteral("Quiet"), QStringLiteral("false"));
  for (const auto& k : request.keys) {
    w.writeStartElement(QStringLiteral("Object"));
    // The writer escapes characters such as & and < in a key, which would otherwise break the XML.
    w.writeTextElement(QStringLiteral("Key"), QString::fromStdString(k));
    w.writeEndElement();
  }
  w.writeEndElement();
  HttpRequest r;
  r.verb = "POST";
  r.bucket = request.bucket;
  r.query["delete"] = "";
  r.body = body;
  r.contentType = "application/xml";
  r.withMd5 = true;
  r.idempotent = true;  // deleting the same keys again changes nothing
  const HttpResponse resp = d->transport.run(r);
  if (!resp.ok()) return Outcome<DeleteObjectsResult>(resp.error());
  DeleteObjectsResult result;
  for (const QString& k : details::xmlTexts(resp.body, QStringLiteral("Key")))
    result.deletedKeys.push_back(k.toStdString());
  return Outcome<DeleteObjectsResult>(result);
}

}  // namespace kvr::oss
