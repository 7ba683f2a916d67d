// The real client: a page signs in, records a lesson for a few seconds and stops it; the MP3
// reaches object storage, the service gets the report and the page hears of the upload.
#include <csignal>

#include <gtest/gtest.h>

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QUrlQuery>

#include "LocalHttpServer.h"
#include "LocalStorageServer.h"
#include "RecordTestUtil.h"
#include "TestEnv.h"

using kvr::test::LocalHttpServer;
using kvr::test::LocalStorageServer;

namespace {
// The same pair goes to the three storage servers and into the client's deployment.ini, so both
// ends agree on it.
const char* const kId = "LTAI5tE2eKeyId555";
const char* const kSecret = "e2eSecretValue0123456789abcdXY";
const char* const kToken = "L5-x_12";

QString dataRoot() { return kvr::test::home() + "/.config/tessarin/kelvorin"; }

// Signs in, records three seconds, stops; every page function the client calls is reported
// back to the service as "/seen/<name>?<arguments as JSON>".
QByteArray page() {
  // The steps are chained through onSuccess: recording starts once sign-in has succeeded, and the
  // stop follows 3000 ms after the start was accepted. The raw string is split to insert kToken,
  // so the page and the checks use one value.
  return QByteArray(R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="/kvrqml.js"></script>
<script>
function seen(name, args) {
  fetch("/seen/" + name + "?" + encodeURIComponent(JSON.stringify(Array.prototype.slice.call(args))));
}
window.jsTransferAudioURL = function () { seen("jsTransferAudioURL", arguments); };
window.jsUploadProcessNotify = function () { seen("jsUploadProcessNotify", arguments); };
function ask(request, next) { qtQuery({ request: request, onSuccess: function () { if (next) next(); } }); }
window.addEventListener("load", function () {
  var token = ")") + kToken + R"(";
  ask("user://" + JSON.stringify({ userType: "student", userID: "u5", userName: "Ann", token: "t" }), function () {
    ask("record://" + JSON.stringify({ oper: "start", token: token, cls_user_type: "student" }), function () {
      setTimeout(function () { ask("record://" + JSON.stringify({ oper: "stop", token: token })); }, 3000);
    });
  });
});
</script></head><body>lesson</body></html>)";
}

// Runs the client as a separate process against local servers: one plays the web service and
// serves the page, three play storage. A test calls run and then expectDelivered with the storage
// server that should hold the file.
class RecordUploadE2E : public ::testing::Test {
 protected:
  RecordUploadE2E() : regional(kId, kSecret), accel(kId, kSecret), fallback(kId, kSecret) {
    service.route("GET", "/page/", LocalHttpServer::content(page(), "text/html; charset=utf-8"));
    EXPECT_TRUE(service.routePageScript());
    service.route("POST", "/doc/upload/sound", LocalHttpServer::content(R"({"retcode":1})", "application/json"));
    // Paths without a route, such as the page's /seen/ calls, get an empty answer; the test reads
    // them from the request list afterwards.
    service.setFallback([](const LocalHttpServer::Request&) { return LocalHttpServer::content("", "text/plain"); });
  }
  ~RecordUploadE2E() override {
    // SIGTERM gives the client up to 30 seconds to shut down by itself before it is killed.
    if (client.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
      if (!client.waitForFinished(30000)) client.kill();
    }
  }

  void run() {
    const QString base = service.baseUrl();
    // Both files must be written before the client starts. The service stands in for the three API
    // bases, and the storage servers take the upload host and the two storage endpoints.
    kvr::test::writeFile(dataRoot() + "/deployment.ini",
                         QStringLiteral("[Api]\nMainBase=%1\nSecondaryBase=%1\nTestBase=%1\n[Upload]\nHost=%2/\n"
                                        "[Network]\nPingUrl=%1ping\nGateway=127.0.0.1\nDnsServer=127.0.0.1\n[Time]\nServers=127.0.0.1:9\n"
                                        "[Storage]\nRegionalEndpoint=%3\nAccelerationEndpoint=%4\n"
                                        "AccessKeyId=%5\nAccessKeySecret=%6\nTransferTimeoutMs=10000\n")
                             .arg(base, fallback.endpoint(), regional.endpoint(), accel.endpoint(), kId, kSecret)
                             .toUtf8());
    QSettings s(dataRoot() + "/config/config.ini", QSettings::IniFormat);
    // Settings of an earlier run of this version, so start-up keeps the page address.
    s.setValue("Init/IsInit", "true");
    s.setValue("Init/Version", "5.1.5");
    s.setValue("Browser/MainUrl", base + "page/");
    // s is still alive when the client starts, so the settings have to be forced to disk here.
    s.sync();
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(kvr::test::clientBinary(), QStringList());
    ASSERT_TRUE(client.waitForStarted(10000));
  }

  // The page functions called so far, with their arguments.
  QList<QStringList> seen(const QByteArray& name) const {
    QList<QStringList> out;
    for (const auto& r : service.requests()) {
      if (r.path != "/seen/" + name) continue;
      QStringList args;
      const QByteArray json = QByteArray::fromPercentEncoding(r.query);
      // Arguments come back as a percent-encoded JSON array and are turned into strings, so a
      // number 5 is compared as "5".
      for (const QJsonValue& v : QJsonDocument::fromJson(json).array()) args << v.toVariant().toString();
      out << args;
    }
    return out;
  }
  QList<LocalHttpServer::Request> reports() const {
    QList<LocalHttpServer::Request> out;
    for (const auto& r : service.requests())
      if (r.path == "/doc/upload/sound") out << r;
    return out;
  }

  void expectDelivered(LocalStorageServer& storage) {
    // For 1 May 2024 the key would be pc-class-voice/2024-05-01/L5-x_12_u5_mac.mp3.
    const QString key = "pc-class-voice/" + QDate::currentDate().toString("yyyy-MM-dd") + "/" + kToken + "_u5_mac.mp3";
    // Waits for both the page call and the report, so the checks don't depend on which comes
    // first. Exactly one report is required; a second one arriving before the condition holds
    // makes the wait fail.
    ASSERT_TRUE(kvr::test::waitFor([&] { return !seen("jsTransferAudioURL").isEmpty() && reports().size() == 1; },
                                   120000));
    ASSERT_TRUE(storage.hasObject("kelvorin-files", key)) << storage.keys("kelvorin-files").join(",").toStdString();
    const QString copy = kvr::test::home() + "/got.mp3";
    // decodeMp3 takes a path, so the stored object is written to a file first.
    kvr::test::writeFile(copy, storage.object("kelvorin-files", key));
    const rectest::Decoded mp3 = rectest::decodeMp3(copy);
    ASSERT_TRUE(mp3.ok);
    EXPECT_EQ(mp3.channels, 2);
    // The page records for about three seconds; the lower bound leaves room for the time that
    // starting and stopping take.
    EXPECT_GT(mp3.seconds(), 2.0);

    // The address carries the regional port even when the acceleration server received the file,
    // so the page and the service see the same form of address on either route.
    const QString address = "http://kelvorin-files.127.0.0.1:" + QString::number(regional.port()) + "/" + key;
    EXPECT_EQ(seen("jsTransferAudioURL").first(), (QStringList{address, kToken}));
    // The body is read as a URL query. Full decoding is needed because the colon and slashes in
    // the address may arrive percent-encoded.
    const QUrlQuery form(QString::fromUtf8(reports().first().body));
    EXPECT_EQ(form.queryItemValue("lesson_token", QUrl::FullyDecoded), kToken);
    EXPECT_EQ(form.queryItemValue("sound_url", QUrl::FullyDecoded), address);
    EXPECT_EQ(form.queryItemValue("user_role", QUrl::FullyDecoded), "student");
    EXPECT_EQ(form.queryItemValue("user_id", QUrl::FullyDecoded), "u5");
    EXPECT_EQ(form.queryItemValue("isUpload"), "1");
    ASSERT_TRUE(kvr::test::waitFor([&] { return !seen("jsUploadProcessNotify").isEmpty(); }, 10000));
    // value() gives an empty string for a missing argument, so a call with too few arguments fails
    // the comparison instead of reading past the list.
    EXPECT_EQ(seen("jsUploadProcessNotify").first().value(0), "upload_progress");
    EXPECT_EQ(seen("jsUploadProcessNotify").first().value(2), kToken);
  }

  // The servers are declared before the client, so they are built first and outlive the process
  // object.
  LocalStorageServer regional, accel, fallback;
  LocalHttpServer service;
  QProcess client;
};
}  // namespace

TEST_F(RecordUploadE2E, RecordedLessonIsUploadedReportedAndAnnounced) {
  run();
  expectDelivered(regional);
  // With the regional route working, no request for the recording may reach the acceleration
  // server.
  EXPECT_EQ(accel.count("*", "pc-class-voice"), 0);
}

TEST_F(RecordUploadE2E, FailingRegionalRouteHandsTheUploadToTheNext) {
  // The fault makes the regional server answer matching requests with status 500, so the object
  // has to turn up on the acceleration server instead.
  LocalStorageServer::Fault f;
  f.match = "pc-class-voice";
  f.status = 500;
  regional.addFault(f);
  run();
  expectDelivered(accel);
}
