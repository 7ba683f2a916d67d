// The storage layer: workers on their own threads, results fanned out on the main thread.
#include <sstream>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSignalSpy>
#include <QThread>

#include "KVRAos.h"
#include "KVRAosController.h"
#include "LocalStorageServer.h"
#include "TestEnv.h"

using kvr::test::LocalStorageServer;

namespace {
const char* const kId = "LTAI5tTestKeyId01";
const char* const kSecret = "secretKey0123456789abcdefABCDEF";

struct Event {
  QString listener, kind, comId, value;
};

// Writes each callback into a log shared by all recorders, so the log shows the order across
// listeners as well as the values. Results arrive on the main thread, so appending takes no lock.
class Recorder : public KVRAosInterface {
 public:
  Recorder(QString name, QList<Event>* log) : m_name(std::move(name)), m_log(log) {}
  void handleProgressReceive(const QString& com_id, const qint64& progress) override {
    // Progress is stored as text so that both kinds of event fit one record; readers turn it back
    // into a number.
    m_log->append({m_name, "progress", com_id, QString::number(progress)});
  }
  void handleEffectReceive(QString com_id, QString effect) override {
    m_log->append({m_name, "effect", com_id, effect});
  }

 private:
  QString m_name;
  QList<Event>* m_log;
};

// One controller with two recorders against a local server. The controller is declared last and so
// destroyed first, while the recorders it points to, their log and the server still exist.
class StorageLayer : public ::testing::Test {
 protected:
  StorageLayer() : server(kId, kSecret), first("first", &events), second("second", &events) {
    settings.regionalEndpoint = server.endpoint().toStdString();
    settings.accelerationEndpoint = "http://127.0.0.1:1";  // nothing listens: a wrong client choice fails
    settings.accessKeyId = kId;
    settings.accessKeySecret = kSecret;
    settings.uploadFallbackUrl = server.fallbackUrl();
    // Short limits and no retries let a stalled or refused request end within seconds, and keep
    // request counts exact.
    settings.connectTimeoutMs = 1500;
    settings.transferTimeoutMs = 1500;
    settings.maxRetries = 0;
    controller = std::make_unique<KVRAosController>(settings);
    controller->addObject(&first);
    controller->addObject(&second);
  }
  QString file(const QString& name, const QByteArray& data) const {
    const QString path = kvr::test::home() + "/" + name;
    kvr::test::writeFile(path, data);
    return path;
  }
  // Picks the final results out of the log, leaving progress aside, in the order they arrived.
  QList<Event> effects() const {
    QList<Event> out;
    for (const Event& e : events)
      if (e.kind == "effect") out << e;
    return out;
  }
  // Waits until every request has ended and its thread is gone.
  bool settle(int results) {
    return kvr::test::waitFor([&] { return effects().size() >= 2 * results && controller->runningRequests() == 0; },
                              30000);
  }
  QString effectOf(const QString& comId) const {
    for (const Event& e : effects())
      if (e.comId == comId) return e.value;
    return "<none>";
  }

  LocalStorageServer server;
  StorageSettings settings;
  QList<Event> events;
  Recorder first, second;
  std::unique_ptr<KVRAosController> controller;
};
}  // namespace

TEST_F(StorageLayer, OnlyExactTrueSelectsTheMultipartForms) {
  struct Case {
    const char* flag;
    bool multipart;
  } cases[] = {{"true", true}, {"True", false}, {"1", false}, {"", false}, {"TRUE", false}};
  const QString path = file("a.txt", "abc");
  int results = 0;
  for (const Case& c : cases) {
    // New spies in each round start at zero. The counts are checked right after the calls, before
    // any transfer has to finish, because the signals are emitted inside those calls.
    QSignalSpy simpleUp(controller.get(), &KVRAosController::startUploadSignal);
    QSignalSpy multiUp(controller.get(), &KVRAosController::startUploadMultithreadSignal);
    QSignalSpy simpleDown(controller.get(), &KVRAosController::startDownloadSignal);
    QSignalSpy multiDown(controller.get(), &KVRAosController::startDownloadMultithreadSignal);
    controller->AosUploadFile("u", c.flag, "b", "k", path, false);
    controller->AosDownloadFile("d", c.flag, "b", "k", kvr::test::home() + "/down.txt");
    // Just the arrival of both results is awaited, not their values: the download may run before
    // the upload has stored the object.
    results += 2;
    EXPECT_EQ(multiUp.count(), c.multipart ? 1 : 0) << c.flag;
    EXPECT_EQ(simpleUp.count(), c.multipart ? 0 : 1) << c.flag;
    EXPECT_EQ(multiDown.count(), c.multipart ? 1 : 0) << c.flag;
    EXPECT_EQ(simpleDown.count(), c.multipart ? 0 : 1) << c.flag;
    // Settling in each round keeps one flag's transfers from overlapping the next one's, which use
    // the same key and the same target file.
    ASSERT_TRUE(settle(results));
  }
}

TEST_F(StorageLayer, UploadFromFileUrlFansOutAddressInRegistrationOrder) {
  const QString path = file("log.zip", "zip-bytes");
  controller->AosUploadFile("LogZipUpload", "false", "kelvorin-pc-files", "kelvorinLogs/d/u_5.1.5.zip",
                            "file://" + path, false);
  ASSERT_TRUE(settle(1));
  EXPECT_EQ(server.object("kelvorin-pc-files", "kelvorinLogs/d/u_5.1.5.zip"), QByteArray("zip-bytes"));
  const QList<Event> got = effects();
  ASSERT_EQ(got.size(), 2);
  // Listeners are told in the order of their addObject calls, and both get the same address.
  EXPECT_EQ(got[0].listener, "first");
  EXPECT_EQ(got[1].listener, "second");
  const QString address =
      QString("http://kelvorin-pc-files.127.0.0.1:%1/kelvorinLogs/d/u_5.1.5.zip").arg(server.port());
  EXPECT_EQ(got[0].value, address);
  EXPECT_EQ(got[1].value, address);
  EXPECT_EQ(got[0].comId, "LogZipUpload");
}

TEST_F(StorageLayer, EmptyOrMissingFileFailsWithoutTouchingTheService) {
  const QString empty = file("empty.bin", "");
  // Three ways in are covered: multipart and simple upload and the fallback post, with an empty
  // file for two of them and a missing one for the other.
  controller->AosUploadFile("e", "true", "b", "k", empty, false);
  controller->AosUploadFile("m", "false", "b", "k", kvr::test::home() + "/missing.bin", false);
  controller->AosUploadPostFile("p", "b", "k", empty);
  ASSERT_TRUE(settle(3));
  EXPECT_EQ(effectOf("e"), "");
  EXPECT_EQ(effectOf("m"), "");
  EXPECT_EQ(effectOf("p"), "");
  // The file is checked before any connection is made, so not even a refused request reaches the
  // server.
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(StorageLayer, AccelerationChoiceAppliesToUploadsOnly) {
  const QString path = file("a.bin", "data");
  controller->AosUploadFile("cdn", "false", "b", "k", path, true);  // acceleration endpoint is unreachable
  ASSERT_TRUE(settle(1));
  // The failure proves the choice: the regional endpoint would have accepted this upload and
  // returned an address.
  EXPECT_EQ(effectOf("cdn"), "");
  server.putObject("b", "obj", "payload");
  // The download call has no acceleration argument, and its success shows that it went to the
  // regional endpoint. It uses the multipart form, while the upload above used the simple one.
  controller->AosDownloadFile("down", "true", "b", "obj", kvr::test::home() + "/got.bin");
  // The total is two because the failed upload also counted as a result.
  ASSERT_TRUE(settle(2));
  EXPECT_EQ(effectOf("down"), "succeed");
  EXPECT_EQ(kvr::test::readFile(kvr::test::home() + "/got.bin"), QByteArray("payload"));
}

TEST_F(StorageLayer, HeadExistBufferResults) {
  server.putObject("b", "there", QByteArray(1234, 'x'));
  // Each request has its own id, since the five run side by side and may end in any order.
  controller->AosHeadObject("head-there", "b", "there");
  controller->AosHeadObject("head-missing", "b", "missing");
  controller->AosDoesObjectExist("exist-there", "b", "there");
  controller->AosDoesObjectExist("exist-missing", "b", "missing");
  controller->AosUploadBuffer("Screenshot", "kelvorin-files", "shots/1.png",
                              std::make_shared<std::stringstream>("png!"));
  ASSERT_TRUE(settle(5));
  // The size comes back as decimal text, so a missing object, reported as "0", reads the same as
  // an object of zero bytes. The existence check below tells the two apart with "succeed" or an
  // empty text.
  EXPECT_EQ(effectOf("head-there"), "1234");
  EXPECT_EQ(effectOf("head-missing"), "0");
  EXPECT_EQ(effectOf("exist-there"), "succeed");
  EXPECT_EQ(effectOf("exist-missing"), "");
  EXPECT_EQ(effectOf("Screenshot"), QString("http://kelvorin-files.127.0.0.1:%1/shots/1.png").arg(server.port()));
  EXPECT_EQ(server.object("kelvorin-files", "shots/1.png"), QByteArray("png!"));
}

TEST_F(StorageLayer, DeleteByPrefixRemovesAllPagesAndRefusesEmptyPrefix) {
  // Five keys match "rec/", so at two per page one listing is not enough: the deletion has to go
  // on until nothing is left.
  server.setListPageSize(2);
  for (const char* k : {"rec/1", "rec/2", "rec/3", "rec/4", "rec/5", "keep/1"}) server.putObject("b", k, "x");
  controller->AosDeleteObject("del", "b", "");
  // Deletion reports no result to listeners, so settle would wait in vain; the running count is
  // the only sign that it ended.
  ASSERT_TRUE(kvr::test::waitFor([&] { return controller->runningRequests() == 0; }, 30000));
  // An empty prefix would match every key in the bucket, so it is refused and all six objects
  // stay.
  EXPECT_EQ(server.keys("b").size(), 6);
  controller->AosDeleteObject("del", "b", "rec/");
  ASSERT_TRUE(kvr::test::waitFor([&] { return controller->runningRequests() == 0; }, 30000));
  // "keep/1" shows that the prefix limits the deletion even when it runs over several pages.
  EXPECT_EQ(server.keys("b"), QStringList{"keep/1"});
  EXPECT_TRUE(effects().isEmpty());
}

TEST_F(StorageLayer, DeleteStopsWhenTheSameKeysKeepComingBack) {
  server.putObject("b", "rec/1", "x");
  LocalStorageServer::Fault f;
  // The listing still works and only the delete request fails, so the next listing would return
  // the same key again.
  f.method = "POST";
  f.match = "delete";
  f.status = 500;
  server.addFault(f);
  controller->AosDeleteObject("del", "b", "rec/");
  ASSERT_TRUE(kvr::test::waitFor([&] { return controller->runningRequests() == 0; }, 30000));
  // A loop that waited for an empty listing would never end here. One request means it gave up
  // once the listing brought no change.
  EXPECT_EQ(server.count("POST", "delete"), 1);
}

TEST_F(StorageLayer, StalledUploadEndsInEmptyResultAndFreesItsThread) {
  LocalStorageServer::Fault f;
  f.method = "PUT";
  f.match = "/b/k";
  // The server takes the request but does not answer, so the client's 1500 ms transfer limit has
  // to end it.
  f.stall = true;
  server.addFault(f);
  controller->AosUploadFile("stall", "false", "b", "k", file("s.bin", "data"), false);
  // Settling also needs the running count at zero, so an upload that reported but kept its thread
  // would fail here.
  ASSERT_TRUE(settle(1));
  EXPECT_EQ(effectOf("stall"), "");
}

TEST_F(StorageLayer, ProgressNeverFallsAndReachesHundredOnce) {
  // Reads one recorder only, since both log every value and 100 would otherwise be counted twice.
  auto progressOf = [&](const QString& comId) {
    QList<qint64> seen;
    for (const Event& e : events)
      if (e.kind == "progress" && e.listener == "first" && e.comId == comId) seen << e.value.toLongLong();
    return seen;
  };
  controller->AosUploadFile("RecordMp3Upload|tok", "true", "b", "big",
                            file("big.bin", QByteArray(9 * 1024 * 1024, 'z')), false);
  ASSERT_TRUE(settle(1));
  const QList<qint64> first = progressOf("RecordMp3Upload|tok");
  ASSERT_FALSE(first.isEmpty());
  // Strictly rising, so a value equal to the last one is not reported again.
  for (int i = 1; i < first.size(); ++i) EXPECT_LT(first[i - 1], first[i]);
  EXPECT_EQ(first.count(100), 1);
  EXPECT_EQ(first.last(), 100);
  EXPECT_NE(first.first(), 0);  // the process starts with 0 as the last value, so that 0 is not reported
  EXPECT_FALSE(effectOf("RecordMp3Upload|tok").isEmpty());

  // After a transfer reached 100, the next one's 0 is reported.
  controller->AosUploadFile("LogZipUpload", "false", "b", "small", file("small.bin", QByteArray(300000, 's')), false);
  ASSERT_TRUE(settle(2));
  const QList<qint64> second = progressOf("LogZipUpload");
  ASSERT_FALSE(second.isEmpty());
  // The last reported value is shared between transfers. It stood at 100 after the big file, so 0
  // is now a change and gets through.
  EXPECT_EQ(second.first(), 0);
  EXPECT_EQ(second.last(), 100);
}

// The announced file name gets its extension a second time, as in "a.mp3" becoming "a.mp3.mp3",
// and a quote is sent as %22 so that it cannot end the quoted name early. A .wav file has no
// content type.
TEST_F(StorageLayer, FallbackPostSendsTheFormAndReturnsData) {
  struct Case {
    const char* name;
    const char* type;  // nullptr: empty
    const char* announced;
  } cases[] = {
      {"x.zip", "application/x-zip-compressed", "x.zip.zip"},
      {"a.mp3", "audio/mp3", "a.mp3.mp3"},
      {"x.wav", nullptr, "x.wav.wav"},
      {"q\"uote.mp3", "audio/mp3", "q%22uote.mp3.mp3"},
  };
  int results = 0;
  for (const Case& c : cases) {
    const QString path = file(c.name, "body of " + QByteArray(c.name));
    controller->AosUploadPostFile(c.name, "kelvorin-files", "rec/" + QString(c.name), path);
    ASSERT_TRUE(settle(++results));
    const auto form = server.lastForm();
    ASSERT_EQ(form.size(), 3) << c.name;
    // The three parts are compared by position: the file comes first, then the bucket, then the
    // key.
    EXPECT_EQ(form[0].disposition, "form-data; name=\"file\"; filename=\"" + QByteArray(c.announced) + "\"") << c.name;
    EXPECT_EQ(form[0].contentType, QByteArray(c.type ? c.type : "")) << c.name;
    EXPECT_EQ(form[0].body, "body of " + QByteArray(c.name));
    EXPECT_EQ(form[1].disposition, "form-data; name=\"bucket_name\"");
    EXPECT_EQ(form[1].body, "kelvorin-files");
    EXPECT_EQ(form[2].disposition, "form-data; name=\"file_name\"");
    // The key travels in the body, so its quote stays as it is, unlike the one in the file part's
    // header.
    EXPECT_EQ(form[2].body, "rec/" + QByteArray(c.name));
    EXPECT_EQ(effectOf(c.name), "http://kelvorin-files.storage.local/rec/" + QString(c.name));
  }
  server.setFallbackReply(200, R"({"retcode":0,"msg":"token=abc"})");
  controller->AosUploadPostFile("refused", "kelvorin-files", "rec/r.mp3", file("r.mp3", "x"));
  // The reply has status 200, so it is the retcode of 0 that makes this upload fail.
  ASSERT_TRUE(settle(++results));
  EXPECT_EQ(effectOf("refused"), "");
  // An answer beyond the size limit (1 MiB) is a failed upload, however it goes on.
  server.setFallbackReply(200, R"({"retcode":1,"data":"http://x/)" + QByteArray(2 * 1024 * 1024, 'd') + R"("})");
  // The reply is complete JSON with retcode 1 and an address of over 2 MiB, so only its length can
  // make the result empty.
  controller->AosUploadPostFile("huge", "kelvorin-files", "rec/h.mp3", file("h.mp3", "x"));
  ASSERT_TRUE(settle(++results));
  EXPECT_EQ(effectOf("huge"), "");
}

TEST(StorageAddress, BuiltFromSchemeAndHostOfTheRegionalEndpoint) {
  struct Case {
    const char* endpoint;
    const char* address;
  } cases[] = {
      {"http://oss-cn-shanghai.example.com", "http://bkt.oss-cn-shanghai.example.com/a/b.zip"},
      {"https://oss-cn-shanghai.example.com", "https://bkt.oss-cn-shanghai.example.com/a/b.zip"},
      {"http://127.0.0.1:9000", "http://bkt.127.0.0.1:9000/a/b.zip"},
  };
  for (const Case& c : cases) {
    StorageSettings s;
    s.regionalEndpoint = c.endpoint;
    KVRAos worker(s);
    EXPECT_EQ(worker.Upload_Address("bkt", "a/b.zip"), c.address) << c.endpoint;
  }
}

TEST(StorageShutdown, ControllerGoneWhileATransferHangsEndsItsThread) {
  LocalStorageServer server(kId, kSecret);
  LocalStorageServer::Fault f;
  f.method = "PUT";
  f.match = "/b/k";
  f.stall = true;
  server.addFault(f);
  StorageSettings s;
  s.regionalEndpoint = server.endpoint().toStdString();
  s.accessKeyId = kId;
  s.accessKeySecret = kSecret;
  // Far beyond the test's own time-out: only ending the thread can finish this test.
  s.connectTimeoutMs = 600000;
  s.transferTimeoutMs = 600000;
  auto controller = std::make_unique<KVRAosController>(s);
  const QString path = kvr::test::home() + "/hang.bin";
  kvr::test::writeFile(path, "data");
  controller->AosUploadFile("hang", "false", "b", "k", path, false);
  // The controller may go only once the server has seen the PUT; earlier, the test could pass
  // without any transfer hanging.
  ASSERT_TRUE(kvr::test::waitFor([&] { return server.count("PUT", "/b/k") == 1; }, 30000));
  controller.reset();
  // The stalled request was cut off, so nothing was stored.
  EXPECT_FALSE(server.hasObject("b", "k"));
}
