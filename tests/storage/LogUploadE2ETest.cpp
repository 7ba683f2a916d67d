// The real client uploads its log archive to the local storage server at start-up.
#include <csignal>

#include <gtest/gtest.h>

#include <QDate>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTimeZone>

#include "LocalHttpServer.h"
#include "LocalNtpServer.h"
#include "LocalStorageServer.h"
#include "TestEnv.h"
#include "Tools.h"

using kvr::test::LocalHttpServer;
using kvr::test::LocalNtpServer;
using kvr::test::LocalStorageServer;

namespace {
const char* const kId = "LTAI5tE2eKeyId777";
const char* const kSecret = "e2eSecretValue0123456789abcdEF";

// Settings written under this folder must be in place before the client starts, as the client
// finds them by path.
QString dataRoot() { return kvr::test::home() + "/.config/tessarin/kelvorin"; }
// Starts from UTC, so the zone of the host has no effect. At 17:00 UTC on 1 January this gives 2
// January, because Shanghai is eight hours ahead.
QString shanghaiDate() {
  return QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone("Asia/Shanghai")).date().toString("yyyy-MM-dd");
}
}  // namespace

TEST(ClientLogUpload, SignedInUserUploadsTodaysArchiveWithoutCredentials) {
  LocalHttpServer service;
  LocalStorageServer storage(kId, kSecret);
  LocalNtpServer ntp;
  // The multi-argument arg() fills all places in one pass, so a percent sign inside an inserted
  // value is not taken for another place.
  kvr::test::writeFile(
      dataRoot() + "/deployment.ini",
      QStringLiteral("[Api]\nMainBase=%1\nSecondaryBase=%1\nTestBase=%1\n[Upload]\nHost=%1\n"
                     "[Network]\nPingUrl=%1ping\nGateway=127.0.0.1\nDnsServer=127.0.0.1\n[Time]\nServers=%2\n"
                     "[Storage]\nRegionalEndpoint=%3\nAccelerationEndpoint=%3\nAccessKeyId=%4\nAccessKeySecret=%5\n")
          .arg(service.baseUrl(), ntp.address(), storage.endpoint(), kId, kSecret)
          .toUtf8());
  {
    // The block around this object matters: its destructor writes the values to disk, and the
    // client is a separate process that can only read the file.
    QSettings s(dataRoot() + "/config/config.ini", QSettings::IniFormat);
    s.setValue("Browser/MainUrl", service.baseUrl() + "qt4/");
    // A user signed in during an earlier run of this version.
    s.setValue("Init/IsInit", "true");
    // Version and user id come back in the name of the uploaded object, u777_5.1.5.zip.
    s.setValue("Init/Version", "5.1.5");
    s.setValue("UserSetting/UserID", "u777");
  }
  // The day is read before the start and again after the wait, so a run that crosses midnight in
  // Shanghai matches one of the two keys.
  const QString before = shanghaiDate();

  QProcess client;
  client.setProcessChannelMode(QProcess::ForwardedChannels);
  client.start(kvr::test::clientBinary(), QStringList());
  ASSERT_TRUE(client.waitForStarted(10000));
  QString key;
  const bool uploaded = kvr::test::waitFor(
      [&] {
        for (const QString& k : storage.keys("kelvorin-pc-files"))
          if (k.startsWith("kelvorinLogs/")) key = k;
        return !key.isEmpty();
      },
      90000);
  // The client is stopped before the result is asserted, since a failing ASSERT leaves the test at
  // once and would skip the orderly stop.
  const QString after = shanghaiDate();
  ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  client.waitForFinished(30000);
  ASSERT_TRUE(uploaded);
  EXPECT_TRUE(key == "kelvorinLogs/" + before + "/u777_5.1.5.zip" || key == "kelvorinLogs/" + after + "/u777_5.1.5.zip")
      << key.toStdString();
  EXPECT_GE(ntp.requests(), 1);

  // The archive holds today's log and the settings folder, and no credential.
  const QString zip = kvr::test::home() + "/got.zip";
  kvr::test::writeFile(zip, storage.object("kelvorin-pc-files", key));
  const QString out = kvr::test::home() + "/unpacked";
  ASSERT_FALSE(Tools::getInstance()->unzipGenerate(zip, out).isEmpty());
  EXPECT_TRUE(QFileInfo::exists(out + "/config.ini"));
  EXPECT_TRUE(QFileInfo::exists(out + "/KVRApp_" + QDate::currentDate().toString("yyyyMMdd") + ".log"));
  QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories);
  int files = 0;
  while (it.hasNext()) {
    const QString f = it.next();
    ++files;
    const QByteArray content = kvr::test::readFile(f);
    // deployment.ini holds both values in plain text, so this search also fails if that file is
    // packed unchanged.
    EXPECT_FALSE(content.contains(kSecret)) << f.toStdString();
    EXPECT_FALSE(content.contains(kId)) << f.toStdString();
  }
  // Keeps the loop from passing on an empty folder: the log and config.ini make at least two.
  EXPECT_GE(files, 2);
}
