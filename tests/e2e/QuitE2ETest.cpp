// The real client quits promptly while its log upload hangs on a storage service that never
// answers: by the page's close request and by SIGTERM.
#include <csignal>

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include "LocalHttpServer.h"
#include "LocalNtpServer.h"
#include "LocalStorageServer.h"
#include "TestEnv.h"

using kvr::test::LocalHttpServer;
using kvr::test::LocalNtpServer;
using kvr::test::LocalStorageServer;

namespace {
const char* const kId = "LTAI5tQuitKeyId01";
const char* const kSecret = "quitSecretValue0123456789abcdE";

QString dataRoot() { return kvr::test::home() + "/.config/tessarin/kelvorin"; }
QString todaysLog() {
  return dataRoot() + "/log/KVRApp_" + QDate::currentDate().toString("yyyyMMdd") + ".log";
}
bool logHas(const QString& text) { return QString::fromUtf8(kvr::test::readFile(todaysLog())).contains(text); }

// The page asks the client to close once the test allows it ("go" answers "yes").
const char* const kPage =
    "<!doctype html><html><body>page<script>"
    "setInterval(function () {"
    "  fetch('go').then(function (r) { return r.text(); }).then(function (t) {"
    "    if (t === 'yes') window.callQML('1', 'close_window');"
    "  }).catch(function () {});"
    "}, 200);"
    "</script></body></html>";

enum class QuitBy { PageClose, Sigterm };

class ClientQuit : public ::testing::TestWithParam<QuitBy> {};
}  // namespace

TEST_P(ClientQuit, EndsWithinFiveSecondsWhileTheLogUploadHangs) {
  LocalHttpServer service;
  LocalStorageServer storage(kId, kSecret);
  LocalStorageServer::Fault hang;
  hang.stall = true;  // every storage request: accepted, never answered
  storage.addFault(hang);
  LocalNtpServer ntp;
  LocalHttpServer::Reply page;
  page.body = kPage;
  page.headers << qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8"));
  service.route("GET", "/qt4/", page);
  kvr::test::writeFile(
      dataRoot() + "/deployment.ini",
      QStringLiteral("[Api]\nMainBase=%1\nSecondaryBase=%1\nTestBase=%1\n[Upload]\nHost=%1\n"
                     "[Network]\nPingUrl=%1ping\nGateway=127.0.0.1\nDnsServer=127.0.0.1\n[Time]\nServers=%2\n"
                     "[Storage]\nRegionalEndpoint=%3\nAccelerationEndpoint=%3\nAccessKeyId=%4\nAccessKeySecret=%5\n")
          .arg(service.baseUrl(), ntp.address(), storage.endpoint(), kId, kSecret)
          .toUtf8());
  {
    QSettings s(dataRoot() + "/config/config.ini", QSettings::IniFormat);
    s.setValue("Browser/MainUrl", service.baseUrl() + "qt4/");
    s.setValue("Init/IsInit", "true");
    s.setValue("Init/Version", "5.1.5");
    s.setValue("UserSetting/UserID", "u42");
  }

  QProcess client;
  client.setProcessChannelMode(QProcess::ForwardedChannels);
  client.start(kvr::test::clientBinary(), QStringList());
  ASSERT_TRUE(client.waitForStarted(10000));
  // Start-up has sent the archive towards the storage service, which holds it.
  ASSERT_TRUE(kvr::test::waitFor([] { return logHas("启动：启动完成"); }, 60000));
  ASSERT_TRUE(kvr::test::waitFor([&] { return !storage.requests().isEmpty(); }, 60000));
  if (GetParam() == QuitBy::PageClose)
    ASSERT_TRUE(kvr::test::waitFor([&] { return service.requestCount("/qt4/go") > 0; }, 60000));

  QElapsedTimer quit;
  quit.start();
  if (GetParam() == QuitBy::PageClose) {
    LocalHttpServer::Reply go;
    go.body = "yes";
    service.route("GET", "/qt4/go", go);
  } else {
    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  }
  const bool ended = client.waitForFinished(60000);
  const qint64 took = quit.elapsed();
  if (!ended) {
    client.kill();
    client.waitForFinished(10000);
  }
  ASSERT_TRUE(ended) << "still running a minute after the quit";
  EXPECT_LT(took, 5000);
  EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
  EXPECT_TRUE(logHas("qpp->qml:complete app quit"));
  // The aborted upload's staging is gone and no archive was stored.
  EXPECT_FALSE(storage.hasObject("kelvorin-pc-files", "kelvorinLogs/"));
  QDirIterator it(dataRoot(), QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo f(it.next());
    EXPECT_NE(f.fileName(), "u42.zip") << f.filePath().toStdString();
    EXPECT_NE(f.fileName(), "u42") << f.filePath().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(ByCloseAndSignal, ClientQuit, ::testing::Values(QuitBy::PageClose, QuitBy::Sigterm),
                         [](const ::testing::TestParamInfo<QuitBy>& info) {
                           return std::string(info.param == QuitBy::PageClose ? "PageClose" : "Sigterm");
                         });
