// The real client under Xvfb with a fresh HOME.
#include <csignal>

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include "LocalHttpServer.h"
#include "TestEnv.h"

using kvr::test::LocalHttpServer;

namespace {
// Paths below this folder are where the tests plant files for the client and look for what it
// leaves behind.
QString dataRoot() { return kvr::test::home() + "/.config/tessarin/kelvorin"; }
QString todaysLog() {
  return dataRoot() + "/log/KVRApp_" + QDate::currentDate().toString("yyyyMMdd") + ".log";
}
// Rereads the whole log at each call, so it can serve as the polled condition while the client is
// still writing. The bytes are decoded as UTF-8 because the expected lines are partly Chinese.
bool logHas(const QString& text) { return QString::fromUtf8(kvr::test::readFile(todaysLog())).contains(text); }

// Points every address the client uses at a local server, so nothing leaves the machine.
void pointAtLocalService(const LocalHttpServer& server) {
  const QString base = server.baseUrl();
  // One arg() call fills all five places, since QString::arg replaces each occurrence of the
  // lowest-numbered marker. The base must end in a slash: "ping" is appended to it directly. This
  // has to be written before the client starts.
  kvr::test::writeFile(dataRoot() + "/deployment.ini",
                       QStringLiteral("[Api]\nMainBase=%1\nSecondaryBase=%1\nTestBase=%1\n[Upload]\nHost=%1\n"
                                      "[Network]\nPingUrl=%1ping\nGateway=127.0.0.1\nDnsServer=127.0.0.1\n")
                           .arg(base)
                           .toUtf8());
}
}  // namespace

TEST(ClientStart, FreshHomeCreatesLayoutSettingsAndLogThenRunsUntilTerminated) {
  LocalHttpServer server;
  pointAtLocalService(server);

  QProcess client;
  client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  client.start(kvr::test::clientBinary(), QStringList());
  ASSERT_TRUE(client.waitForStarted(10000));
  ASSERT_TRUE(kvr::test::waitFor([] { return logHas("启动：启动完成"); }, 60000)) << todaysLog().toStdString();
  // Still running in the event loop.
  EXPECT_FALSE(client.waitForFinished(1500));

  // isDir() is false for a missing path as well as for a plain file, so one check covers both.
  for (const char* folder : {"log/media", "log/trtc", "log/agora", "config", "record", "dump", "db", "download"})
    EXPECT_TRUE(QFileInfo(dataRoot() + "/" + folder).isDir()) << folder;
  QSettings config(dataRoot() + "/config/config.ini", QSettings::IniFormat);
  EXPECT_EQ(config.value("Init/Version").toString(), "5.1.5");
  EXPECT_EQ(config.value("UserSetting/UserID").toString(), "0");
  EXPECT_FALSE(config.value("System/MacModel").toString().isEmpty());
  EXPECT_EQ(config.value("Browser/ClearData").toString(), "false");  // first start cleared the cache

  // The "启动：" lines come in the order of the sequence.
  const QString log = QString::fromUtf8(kvr::test::readFile(todaysLog()));
  const QStringList order = {"KelvorinAPP启动,version:5.1.5 id:", "启动：检查Mac型号", "启动：设置GPU选项",
                             "启动：创建程序实例", "启动：设置全局字体", "启动：加载翻译文件", "启动：清理H5缓存",
                             "启动：初始化qml对象", "启动：向QML中注册C++组件", "K_V_R_S app_start_time ",
                             "启动：启动完成"};
  int at = 0;
  for (const QString& line : order) {
    // The search starts at the previous hit, so a line logged too early is not found and gives -1.
    // After a miss `at` stays put, and the remaining lines are still checked against the last good
    // position.
    const int found = log.indexOf(line, at);
    EXPECT_GE(found, 0) << line.toStdString();
    if (found >= 0) at = found;
  }
  EXPECT_TRUE(QRegularExpression("id:[0-9a-f]{40}").match(log).hasMatch());

  ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  // A process killed by the signal itself would be reported as CrashExit. NormalExit with code 0
  // therefore shows that the client caught SIGTERM and shut down on its own path.
  ASSERT_TRUE(client.waitForFinished(30000));
  EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(client.exitCode(), 0);
  EXPECT_TRUE(logHas("qpp->qml:complete app quit"));
}

TEST(ClientStart, ChangedCacheIdEmptiesBrowserCache) {
  LocalHttpServer server;
  pointAtLocalService(server);
  LocalHttpServer::Reply guid;
  guid.body = "guid-new";
  server.route("GET", "/qt4/libs/guid.txt", guid);
  {
    // The inner scope matters: the QSettings destructor writes the values to disk, and the client
    // must find them there when it starts.
    QSettings s(dataRoot() + "/config/config.ini", QSettings::IniFormat);
    s.setValue("Init/IsInit", "true");
    s.setValue("Init/Version", "5.1.5");
    s.setValue("Init/H5Guid", "guid-old");
    // With this flag already false, the differing ids, guid-old stored and guid-new served, are
    // left as the reason to clear.
    s.setValue("Browser/ClearData", "false");
    s.setValue("Browser/MainUrl", server.baseUrl() + "qt4/");
    s.setValue("System/MacModel", "Test Machine");
  }
  // One file inside Cache, which must go, and one beside it, which must survive: the clearing may
  // not take the whole cefCache folder.
  kvr::test::writeFile(dataRoot() + "/cefCache/Cache/entry", "cached");
  kvr::test::writeFile(dataRoot() + "/cefCache/keep", "kept");

  QProcess client;
  client.start(kvr::test::clientBinary(), QStringList());
  ASSERT_TRUE(client.waitForStarted(10000));
  ASSERT_TRUE(kvr::test::waitFor([] { return logHas("启动：启动完成"); }, 60000));
  ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  ASSERT_TRUE(client.waitForFinished(30000));

  EXPECT_GE(server.requestCount("/qt4/libs/guid.txt"), 1);
  EXPECT_TRUE(logHas("清理H5缓存成功"));
  EXPECT_FALSE(QFileInfo::exists(dataRoot() + "/cefCache/Cache/entry"));
  EXPECT_EQ(kvr::test::readFile(dataRoot() + "/cefCache/keep"), "kept");
  QSettings config(dataRoot() + "/config/config.ini", QSettings::IniFormat);
  EXPECT_EQ(config.value("Init/H5Guid").toString(), "guid-new");
}

TEST(ClientStart, UncreatableDataRootEndsWithFatalLineAndCodeZero) {
  // A regular file stands where a parent folder is needed, so creating blocker/data fails whatever
  // the user's permissions are.
  kvr::test::writeFile(kvr::test::home() + "/blocker", "file");
  {
    QSettings user(QSettings::NativeFormat, QSettings::UserScope, "tessarin", "kelvorin");
    user.setValue("KVR_APP_DATA", kvr::test::home() + "/blocker/data");
  }
  QProcess client;
  client.start(kvr::test::clientBinary(), QStringList());
  // No signal is sent here; the client has to end by itself.
  ASSERT_TRUE(client.waitForFinished(60000));
  EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(client.exitCode(), 0);
  EXPECT_TRUE(client.readAllStandardError().contains("Fatal:create dir error main path"));
}
