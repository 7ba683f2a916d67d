// The storage protocol client against the local storage server.
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>

#include "LocalStorageServer.h"
#include "OssClient.h"
#include "OssSigning.h"
#include "TestEnv.h"
#include "details/OssTransport.h"

using kvr::test::LocalStorageServer;
namespace oss = kvr::oss;

namespace {
const char* const kId = "LTAI5tTestKeyId01";
const char* const kSecret = "secretKey0123456789abcdefABCDEF";

// The size is also the seed: equal sizes give equal bytes on every run, so a failure can be
// repeated, while another size starts a different sequence.
QByteArray randomBytes(int size) {
  QByteArray b(size, '\0');
  QRandomGenerator gen(size);
  for (int i = 0; i < size; ++i) b[i] = static_cast<char>(gen.bounded(256));
  return b;
}

class ObjectStore : public ::testing::Test {
 protected:
  ObjectStore() : server(kId, kSecret) { server.addBucket("b"); }
  // Short limits let a stalled request end after 1.5 seconds, and two retries mean up to three
  // tries. Tests that need a single try set maxRetries to 0 on their copy.
  oss::ClientConfiguration quick() const {
    oss::ClientConfiguration c;
    c.connectTimeoutMs = 1500;
    c.requestTimeoutMs = 1500;
    c.maxRetries = 2;
    return c;
  }
  // Each call builds a new client, so tests about state kept between requests must hold on to one.
  // Another secret gives requests whose signature the server cannot confirm.
  oss::OssClient client(const char* secret = kSecret) const {
    return oss::OssClient(server.endpoint().toStdString(), kId, secret, quick());
  }
  QString file(const QString& name, const QByteArray& data) const {
    const QString path = kvr::test::home() + "/" + name;
    kvr::test::writeFile(path, data);
    return path;
  }
  LocalStorageServer server;
};
}  // namespace

// The input is deliberately untidy. The expected text shows the rules: x-oss- header names in
// lower case and sorted, values trimmed, Range left out, and only the known subresources kept, so
// prefix disappears and partNumber comes before uploadId.
TEST(Signing, StringToSignAndSignatureMatchKnownAnswer) {
  oss::SignInput in;
  in.verb = "PUT";
  in.contentMd5 = "ZKBZ9oUkHpA0i0ZmmF7ZyA==";
  in.contentType = "application/octet-stream";
  in.date = "Thu, 17 Dec 2026 19:39:30 GMT";
  in.headers = {{"X-OSS-Meta-B", " 2 "}, {"x-oss-meta-a", "1"}, {"Range", "bytes=0-1"}};
  in.bucket = "bucket";
  in.key = "dir/obj.zip";
  in.subresources = {{"uploadId", "U1"}, {"partNumber", "2"}, {"prefix", "not-signed"}};
  EXPECT_EQ(oss::stringToSign(in),
            QByteArray("PUT\nZKBZ9oUkHpA0i0ZmmF7ZyA==\napplication/octet-stream\nThu, 17 Dec 2026 19:39:30 GMT\n"
                       "x-oss-meta-a:1\nx-oss-meta-b:2\n/bucket/dir/obj.zip?partNumber=2&uploadId=U1"));
  // Computed independently with openssl dgst -sha1 -hmac.
  EXPECT_EQ(oss::signature(kSecret, in), QByteArray("JkeRzkLquDAjhRFXSsT+UN/HuYw="));
  EXPECT_EQ(oss::httpDate(QDateTime(QDate(2026, 12, 17), QTime(19, 39, 30), Qt::UTC)), in.date);
}

TEST(Signing, HttpDateIsEnglishGmtWhateverTheZoneAndLocale) {
  const QLocale before;
  // With a Chinese default locale, day or month names taken from the locale would no longer be
  // English and the comparison would fail.
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  struct Case {
    QDateTime at;
    const char* date;
  } cases[] = {
      {QDateTime(QDate(2026, 1, 4), QTime(0, 0, 5), Qt::UTC), "Sun, 04 Jan 2026 00:00:05 GMT"},
      {QDateTime(QDate(2026, 6, 1), QTime(23, 59, 59), Qt::UTC), "Mon, 01 Jun 2026 23:59:59 GMT"},
      {QDateTime(QDate(2027, 1, 1), QTime(7, 30, 0), Qt::OffsetFromUTC, 8 * 3600), "Thu, 31 Dec 2026 23:30:00 GMT"},
      {QDateTime(QDate(2026, 2, 28), QTime(23, 0, 0), Qt::OffsetFromUTC, -5 * 3600), "Sun, 01 Mar 2026 04:00:00 GMT"},
  };
  // The offset cases cross a date line: 07:30 on 1 January at +8 hours is 23:30 on 31 December in
  // GMT, and 23:00 on 28 February at -5 hours is 04:00 on 1 March.
  for (const Case& c : cases) EXPECT_EQ(oss::httpDate(c.at), QByteArray(c.date)) << c.date;
  // The default locale is shared by the whole process, so it is put back for later tests. The loop
  // uses EXPECT, not ASSERT, so a failed case still gets here.
  QLocale::setDefault(before);
}

TEST(Signing, Crc64CheckValueAndIncrementalForm) {
  // The published check value of CRC-64/XZ for these nine digits. It pins the variant, which
  // comparing two of our own results could not do.
  EXPECT_EQ(oss::crc64(QByteArray("123456789")), 0x995DC9BBDF1939FAULL);
  const QByteArray data = randomBytes(100001);
  const uint64_t part = oss::crc64(0, data.constData(), 40000);
  // The result of the first 40000 bytes is the start value for the other 60001, and together they
  // must equal one pass over all 100001. Parts can thus be summed in turn without holding the
  // whole data.
  EXPECT_EQ(oss::crc64(part, data.constData() + 40000, 60001), oss::crc64(data));
  EXPECT_EQ(oss::crc64(data), kvr::test::storageCrc64(data));
}

TEST(Signing, EndpointAddressingStyle) {
  // Port -1 means that the endpoint names none, and a missing scheme becomes http. An IP address
  // or localhost takes the bucket in the path, since a bucket name cannot be put in front of it as
  // a subdomain.
  struct Case {
    const char* endpoint;
    const char* scheme;
    const char* host;
    int port;
    bool pathStyle;
  } cases[] = {
      {"http://oss-cn-shanghai.example.com", "http", "oss-cn-shanghai.example.com", -1, false},
      {"https://oss-accelerate.example.com", "https", "oss-accelerate.example.com", -1, false},
      {"oss.example.com", "http", "oss.example.com", -1, false},
      {"http://127.0.0.1:8123", "http", "127.0.0.1", 8123, true},
      {"http://localhost:9", "http", "localhost", 9, true},
  };
  for (const Case& c : cases) {
    const auto e = oss::details::Endpoint::parse(c.endpoint);
    EXPECT_EQ(e.scheme, c.scheme) << c.endpoint;
    EXPECT_EQ(e.host, c.host) << c.endpoint;
    EXPECT_EQ(e.port, c.port) << c.endpoint;
    EXPECT_EQ(e.pathStyle, c.pathStyle) << c.endpoint;
  }
}

TEST_F(ObjectStore, WrongSecretIsRefusedBySignatureCheck) {
  const auto bad = client("another-secret-0123456789abcdef");
  const auto out = bad.HeadObject("b", "missing");
  ASSERT_FALSE(out.isSuccess());
  // The object does not exist either, so 403 instead of 404 shows that the signature is checked
  // before the lookup.
  EXPECT_EQ(out.error().status, 403);
  const auto good = client();
  ASSERT_TRUE(good.CreateBucket(oss::CreateBucketRequest("fresh")).isSuccess());
  EXPECT_TRUE(server.requests().last().signatureOk);
}

TEST_F(ObjectStore, FileOverOnePartGoesMultipartAndArrivesByteEqual) {
  // One full part of 8388608 bytes and a second of 4321, so both a complete and a short last part
  // are sent. The key has a space and Chinese characters, which must survive the escaping in the
  // URL and the signature.
  const QByteArray data = randomBytes(8 * 1024 * 1024 + 4321);
  const QString path = file("big.bin", data);
  oss::UploadObjectRequest req("b", "dir/big 文件.bin", path.toStdString(), "", 8388608, 4);
  const auto out = client().ResumableUploadObject(req);
  ASSERT_TRUE(out.isSuccess()) << out.error().code;
  EXPECT_EQ(server.count("POST", "uploads"), 1);
  EXPECT_EQ(server.count("PUT", "partNumber=1"), 1);
  EXPECT_EQ(server.count("PUT", "partNumber=2"), 1);
  EXPECT_EQ(server.object("b", "dir/big 文件.bin"), data);
  // No open upload is left, so the parts were joined by a completing request and not merely
  // stored.
  EXPECT_EQ(server.openUploads(), 0);
}

// Six parts with four at a time. Part 1 hangs for 1.5 seconds while parts 2 to 4 end, and their
// places must go to 5 and 6 at once. Sending in fixed groups of four would hold these back until
// part 1 was through.
TEST_F(ObjectStore, PartsKeepFourInFlightAsEachEnds) {
  // The first part stalls until its time limit and is sent again; the others must not wait.
  LocalStorageServer::Fault stall;
  stall.method = "PUT";
  stall.match = "partNumber=1&";
  stall.stall = true;
  stall.times = 1;
  server.addFault(stall);
  const QByteArray data = randomBytes(6 * 64 * 1024);
  const auto out = client().ResumableUploadObject(
      oss::UploadObjectRequest("b", "k", file("six.bin", data).toStdString(), "", 64 * 1024, 4));
  ASSERT_TRUE(out.isSuccess()) << out.error().code;
  EXPECT_EQ(server.object("b", "k"), data);
  QStringList order;
  for (const auto& r : server.requests())
    if (r.method == "PUT") order << QString::fromLatin1(r.query.value("partNumber"));
  // Parts 5 and 6 went out while part 1 still stalled, before it was sent again.
  const int retry = order.lastIndexOf(QStringLiteral("1"));
  // A position of -1 would mean that part 1 was never sent, and 0 that it went out first and was
  // not sent again. Either would make the comparisons below meaningless.
  ASSERT_GT(retry, 0) << order.join(',').toStdString();
  EXPECT_LT(order.indexOf(QStringLiteral("5")), retry) << order.join(',').toStdString();
  EXPECT_LT(order.indexOf(QStringLiteral("6")), retry) << order.join(',').toStdString();
}

TEST_F(ObjectStore, OneClientKeepsItsConnectionBetweenRequests) {
  server.putObject("b", "k", "x");
  // One client is kept for the whole loop. Calling client() in each round would build five
  // clients, and the count would say nothing about reuse.
  const auto c = client();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(c.DoesObjectExist("b", "k"));
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(ObjectStore, FailingPartAbortsTheUploadAfterRetries) {
  LocalStorageServer::Fault f;
  f.method = "PUT";
  f.match = "partNumber=2";
  f.status = 500;
  server.addFault(f);
  // Ten bytes over one part make a second part, the one that fails. Part 1 arrives, so the upload
  // has something to abort.
  const QString path = file("big.bin", randomBytes(8 * 1024 * 1024 + 10));
  const auto out =
      client().ResumableUploadObject(oss::UploadObjectRequest("b", "k", path.toStdString(), "", 8388608, 4));
  EXPECT_FALSE(out.isSuccess());
  EXPECT_EQ(server.count("PUT", "partNumber=2"), 3);  // one try and two retries of an idempotent PUT
  EXPECT_EQ(server.abortedUploads(), 1);
  // An upload left open would keep its parts in the bucket, so failure has to end in an abort and
  // not just in an error.
  EXPECT_EQ(server.openUploads(), 0);
  EXPECT_FALSE(server.hasObject("b", "k"));
}

// Starting an upload creates a new upload id, so a repeated POST could leave a second one open. A
// 503 invites a retry, yet the count must stay at one.
TEST_F(ObjectStore, NonIdempotentRequestIsNotRetried) {
  LocalStorageServer::Fault f;
  f.method = "POST";
  f.match = "uploads";
  f.status = 503;
  server.addFault(f);
  const QString path = file("big.bin", randomBytes(8 * 1024 * 1024 + 10));
  EXPECT_FALSE(client()
                   .ResumableUploadObject(oss::UploadObjectRequest("b", "k", path.toStdString(), "", 8388608, 4))
                   .isSuccess());
  EXPECT_EQ(server.count("POST", "uploads"), 1);
}

TEST_F(ObjectStore, StalledServerEndsInFailure) {
  LocalStorageServer::Fault f;
  f.stall = true;
  server.addFault(f);
  auto c = quick();
  // With no retries the outcome is that of a single 1.5 second limit, and the error code comes
  // from the client because the server never answers.
  c.maxRetries = 0;
  oss::OssClient stalled(server.endpoint().toStdString(), kId, kSecret, c);
  const auto out = stalled.PutObject(oss::PutObjectRequest("b", "k", std::make_shared<std::stringstream>("abc")));
  ASSERT_FALSE(out.isSuccess());
  EXPECT_EQ(out.error().code, "Timeout");
}

TEST_F(ObjectStore, BrokenDownloadLeavesNothingAtThePath) {
  const QByteArray data = randomBytes(300000);
  server.putObject("b", "obj", data);
  struct Case {
    const char* name;
    LocalStorageServer::Fault fault;
  };
  LocalStorageServer::Fault cut;
  cut.method = "GET";
  cut.cutAfter = 1000;
  LocalStorageServer::Fault crc;
  crc.method = "HEAD";
  crc.wrongCrc = true;
  LocalStorageServer::Fault stall;
  stall.method = "GET";
  stall.stallAfter = 5000;
  // Three ways to fail: the connection ends after 1000 of 300000 bytes, the checksum announced by
  // HEAD does not fit the intact data, or the transfer stops after 5000 bytes. Neither the target
  // nor the partial .download file may remain.
  for (const Case& c : {Case{"cut", cut}, Case{"crc", crc}, Case{"stall", stall}}) {
    // Each case has its own server, so faults do not add up and the fixture's server stays free of
    // them for the good download at the end.
    LocalStorageServer s(kId, kSecret);
    s.putObject("b", "obj", data);
    s.addFault(c.fault);
    auto conf = quick();
    conf.maxRetries = 1;
    oss::OssClient cl(s.endpoint().toStdString(), kId, kSecret, conf);
    const QString target = kvr::test::home() + "/dl-" + c.name + ".bin";
    const auto out = cl.ResumableDownloadObject(oss::DownloadObjectRequest("b", "obj", target.toStdString()));
    EXPECT_FALSE(out.isSuccess()) << c.name;
    EXPECT_FALSE(QFileInfo::exists(target)) << c.name;
    EXPECT_FALSE(QFileInfo::exists(target + ".download")) << c.name;
  }
  // A good download replaces an older file.
  const QString target = file("dl.bin", "old");
  const auto out =
      client().ResumableDownloadObject(oss::DownloadObjectRequest("b", "obj", target.toStdString(), "", 100000, 4));
  ASSERT_TRUE(out.isSuccess()) << out.error().code;
  EXPECT_EQ(kvr::test::readFile(target), data);
  // 300000 bytes in ranges of 100000 make three GETs. The failed cases above went to other servers
  // and are not counted.
  EXPECT_EQ(server.count("GET", "obj"), 3);
}

TEST_F(ObjectStore, ListingFollowsTruncationAndBatchDeleteRemovesKeys) {
  for (const char* k : {"p/1", "p/2", "p/3", "p/4", "p/5", "q/1"}) server.putObject("b", k, "x");
  server.setListPageSize(2);
  oss::ListObjectsRequest req("b", "p/");
  std::vector<std::string> seen;
  int pages = 0;
  while (true) {
    const auto page = client().ListObjects(req);
    ASSERT_TRUE(page.isSuccess());
    ++pages;
    for (const auto& s : page.result().ObjectSummarys()) seen.push_back(s.Key());
    if (!page.result().IsTruncated()) break;
    // The marker moves the next request past the keys already seen. Without it the first page
    // would come back again and the loop would not end.
    req.marker = page.result().NextMarker();
  }
  // Five keys at two per page make pages of 2, 2 and 1. The key q/1 lies outside the prefix and
  // must not show up.
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"p/1", "p/2", "p/3", "p/4", "p/5"}));

  oss::DeleteObjectsRequest del("b");
  del.addKey("p/1");
  del.addKey("p/3");
  const auto out = client().DeleteObjects(del);
  ASSERT_TRUE(out.isSuccess());
  EXPECT_EQ(out.result().deletedKeys.size(), 2u);
  // The keys not named in the request stay, including p/2, which lies between the two deleted
  // ones.
  EXPECT_EQ(server.keys("b"), (QStringList{"p/2", "p/4", "p/5", "q/1"}));
}

TEST_F(ObjectStore, ProgressOfAMultipartUploadRisesToTheTotal) {
  struct Seen {
    std::vector<int64_t> values;
    int64_t total = 0;
  } seen;
  // Three full parts of 1 MiB and one of 7 bytes, three in flight. Progress has to be summed over
  // the parts, since a count for each part would fall back whenever another one reported.
  const QByteArray data = randomBytes(3 * 1024 * 1024 + 7);
  const QString path = file("p.bin", data);
  oss::UploadObjectRequest req("b", "p", path.toStdString(), "", 1024 * 1024, 3);
  req.setTransferProgress({[](size_t, int64_t done, int64_t total, void* user) {
                             auto* s = static_cast<Seen*>(user);
                             s->values.push_back(done);
                             s->total = total;
                           },
                           &seen});
  ASSERT_TRUE(client().ResumableUploadObject(req).isSuccess());
  ASSERT_FALSE(seen.values.empty());
  EXPECT_TRUE(std::is_sorted(seen.values.begin(), seen.values.end()));
  // Sorted order still allows equal neighbours. Finding none makes the values strictly rising, so
  // no report repeats the one before.
  EXPECT_EQ(std::adjacent_find(seen.values.begin(), seen.values.end()), seen.values.end());
  EXPECT_EQ(seen.values.back(), data.size());
  EXPECT_EQ(seen.total, data.size());
}

TEST_F(ObjectStore, ObjectChangedDuringADownloadFailsIt) {
  // Same length, no CRC-64 announced: only the object's ETag tells the two apart.
  const QByteArray before = randomBytes(3000), after = randomBytes(3001).left(3000);
  server.putObject("b", "obj", before);
  LocalStorageServer::Fault plain;
  plain.noCrc = true;
  server.addFault(plain);
  LocalStorageServer::Fault change;
  change.method = "GET";
  change.match = "obj";
  change.replace = true;
  change.replaceBody = after;
  change.times = 1;
  const QString target = file("changed.bin", "old");
  // The object changes after the head, while the first range travels.
  auto conf = quick();
  conf.maxRetries = 0;
  oss::OssClient cl(server.endpoint().toStdString(), kId, kSecret, conf);
  bool changed = false;
  // Ranges of 1000 bytes, one at a time, split the object into three GETs, which leaves later
  // requests to meet the changed object.
  oss::DownloadObjectRequest req("b", "obj", target.toStdString(), "", 1000, 1);
  struct Hook {
    LocalStorageServer* server;
    LocalStorageServer::Fault change;
    bool* changed;
  } hook{&server, change, &changed};
  // The callback takes its state through the user pointer, as a lambda with captures does not
  // convert to a plain function pointer. It sets the fault once, when the first bytes have
  // arrived, so the HEAD and the first range still see the old object.
  req.setTransferProgress({[](size_t, int64_t transferred, int64_t, void* user) {
                             auto* h = static_cast<Hook*>(user);
                             if (transferred > 0 && !*h->changed) {
                               *h->changed = true;
                               h->server->addFault(h->change);
                             }
                           },
                           &hook});
  const auto out = cl.ResumableDownloadObject(req);
  EXPECT_TRUE(changed);
  EXPECT_FALSE(out.isSuccess());
  // Each range carries the ETag from the start in If-Match. The changed object has another ETag,
  // so the server refuses with 412 and the old and new halves are never mixed.
  EXPECT_EQ(out.error().status, 412) << out.error().code;
  EXPECT_EQ(kvr::test::readFile(target), "old");  // the old file stays
  EXPECT_FALSE(QFileInfo::exists(target + ".download"));
  for (const auto& r : server.requests())
    if (r.method == "GET") EXPECT_FALSE(r.headers.value("if-match").isEmpty()) << r.target.toStdString();
}

TEST_F(ObjectStore, DownloadReplacesTheOldFileInOneStep) {
  server.putObject("b", "obj", randomBytes(5000));
  const QString target = file("replaced.bin", "old");
  // Non-blocking, so the read loop below ends when the queue is empty instead of waiting for
  // another event.
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // The folder is watched, not the file, because deletions and renames by name are reported for
  // the folder. The old file was written before, so its creation does not matter here.
  ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(kvr::test::home()).constData(), IN_DELETE | IN_MOVED_TO), 0);
  const auto out = client().ResumableDownloadObject(oss::DownloadObjectRequest("b", "obj", target.toStdString()));
  ASSERT_TRUE(out.isSuccess()) << out.error().code;
  // No moment without a file at the path: it is never deleted, only replaced by the rename.
  alignas(inotify_event) char buf[8192];
  bool deleted = false, movedIn = false;
  ssize_t n;
  while ((n = read(watch, buf, sizeof buf)) > 0) {
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      // Events for other names, such as the partial .download file, are passed over. A length of 0
      // means that the event carries no name.
      if (e->len && QString::fromLocal8Bit(e->name) == "replaced.bin") {
        deleted = deleted || (e->mask & IN_DELETE);
        movedIn = movedIn || (e->mask & IN_MOVED_TO);
      }
      // Events vary in size: the header is followed by len bytes of name including its padding, so
      // the next one starts after both.
      p += sizeof(inotify_event) + e->len;
    }
  }
  close(watch);
  EXPECT_TRUE(movedIn);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(kvr::test::readFile(target), server.object("b", "obj"));
  // Downloads land in the user's data: for the owner only.
  EXPECT_EQ(QFileInfo(target).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

TEST_F(ObjectStore, FileThatShrinksWhileSentFailsTheUpload) {
  const QString path = file("shrinks.bin", randomBytes(300000));
  // Three parts of 100000 bytes, one at a time. After the cut to 250000 the third finds only
  // 50000, and the upload must fail instead of storing a shorter object.
  oss::UploadObjectRequest req("b", "shrunk", path.toStdString(), "", 100000, 1);
  // While the first part travels, the file loses its last 50 000 bytes.
  QString target = path;
  req.setTransferProgress({[](size_t, int64_t transferred, int64_t, void* user) {
                             auto* p = static_cast<QString*>(user);
                             // The size check makes the cut happen once: later reports find 250000
                             // bytes and leave the file alone.
                             if (transferred > 0 && QFileInfo(*p).size() == 300000) QFile::resize(*p, 250000);
                           },
                           &target});
  const auto out = client().ResumableUploadObject(req);
  EXPECT_FALSE(out.isSuccess());
  EXPECT_FALSE(server.hasObject("b", "shrunk"));
  EXPECT_EQ(server.openUploads(), 0);
  // The upload had already been opened when the file shrank, so it must be aborted, not just given
  // up.
  EXPECT_EQ(server.abortedUploads(), 1);
}
