// Packing today's logs and uploading the archive through the storage layer.
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSettings>

#include "DirHelper.h"
#include "KVRAosController.h"
#include "LocalStorageServer.h"
#include "TSpdlog.h"
#include "TSpdlogUpload.h"
#include "TestEnv.h"
#include "TimeSetting.h"
#include "Tools.h"

using kvr::test::LocalStorageServer;

namespace {
const char* const kId = "LTAI5tTestKeyId01";
const char* const kSecret = "secretKey0123456789abcdefABCDEF";

// Paths are relative to the folder and sorted, because the iterator promises no order and the
// caller compares whole lists.
QStringList filesUnder(const QString& folder) {
  QStringList out;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
  out.sort();
  return out;
}

// Member order matters here. The server is declared first and so outlives the controller that
// talks to it, and the upload object goes first because its callbacks read the controller and the
// time source through the fixture.
class LogUpload : public ::testing::Test {
 protected:
  LogUpload() : server(kId, kSecret) {
    DirHelper* dirs = DirHelper::getInstance();
    root = dirs->getAppData();
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    const QString yesterday = QDate::currentDate().addDays(-1).toString("yyyyMMdd");
    kvr::test::writeFile(dirs->logPath() + "/KVRApp_" + today + ".log", "today's line\n");
    // Yesterday's log and the media log below are decoys: they lie beside the wanted files and
    // must stay out of the archive.
    kvr::test::writeFile(dirs->logPath() + "/KVRApp_" + yesterday + ".log", "old line\n");
    kvr::test::writeFile(dirs->logPathWithMedia() + "/media_" + today + ".log", "media line\n");
    kvr::test::writeFile(dirs->logPathWithAgora() + "/agora_" + QDate::currentDate().toString("yyyy-MM-dd") + ".log",
                         "agora\n");
    kvr::test::writeFile(dirs->dbPath() + "/kelvorinRecordSql.db", "ledger");
    settings.regionalEndpoint = server.endpoint().toStdString();
    settings.accelerationEndpoint = settings.regionalEndpoint;
    settings.accessKeyId = kId;
    settings.accessKeySecret = kSecret;
    settings.transferTimeoutMs = 2000;
    settings.connectTimeoutMs = 2000;
    // Without retries one failed upload is exactly one PUT, which the tests that count requests
    // rely on.
    settings.maxRetries = 0;
    controller = std::make_unique<KVRAosController>(settings);
    time = std::make_unique<TimeSetting>(TimeSetting::Options{});  // no time server: the local clock
    // The callbacks fetch the pointers through the fixture at each call, so the fixture must
    // outlive the upload object.
    upload = std::make_unique<TSpdlogUpload>([this] { return controller.get(); }, [this] { return time.get(); });
    controller->addObject(upload.get());
  }
  // The settings object is destroyed on return, which writes the file, so an upload started next
  // finds the new user. A second call replaces the earlier user.
  void signIn(const QString& uid) {
    QSettings s(DirHelper::getInstance()->configPath() + "/config.ini", QSettings::IniFormat);
    s.setValue("UserSetting/UserID", uid);
  }
  // The folder part has the date with dashes, unlike the log names: for u42 on 4 January 2026 it
  // gives kelvorinLogs/2026-01-04/u42_5.1.5.zip.
  QString key(const QString& uid) const {
    return "kelvorinLogs/" + QDate::currentDate().toString("yyyy-MM-dd") + "/" + uid + "_5.1.5.zip";
  }

  LocalStorageServer server;
  QString root;
  StorageSettings settings;
  std::unique_ptr<KVRAosController> controller;
  std::unique_ptr<TimeSetting> time;
  std::unique_ptr<TSpdlogUpload> upload;
};
}  // namespace

TEST_F(LogUpload, ArchiveHoldsTodaysLogsSettingsAndLedgerOnly) {
  signIn("u42");
  const QString archive = upload->compressedFile("u42", false);
  ASSERT_EQ(archive, root + "/logUpload/u42/u42.zip");
  const QString today = QDate::currentDate().toString("yyyyMMdd");
  const QStringList files = filesUnder(root + "/logUpload/u42/test");
  // The list stands in sorted order. The comparison is case-sensitive, so the capital K of the log
  // comes before the lower-case names. All files lie flat in the folder, whichever directory they
  // came from.
  const QStringList expected = {"KVRApp_" + today + ".log",
                                "agora_" + QDate::currentDate().toString("yyyy-MM-dd") + ".log", "config.ini",
                                "kelvorinRecordSql.db"};
  EXPECT_EQ(files, expected);
}

TEST_F(LogUpload, UploadsUnderTheDatedKeyAndCleansUp) {
  signIn("u42");
  upload->uploadLog();
  ASSERT_TRUE(kvr::test::waitFor([&] { return server.hasObject("kelvorin-pc-files", key("u42")); }, 30000));
  // A second wait is needed because the server holds the object before the client has handled the
  // answer. Only then does the request count drop to zero and the staging folder go.
  ASSERT_TRUE(kvr::test::waitFor(
      [&] { return controller->runningRequests() == 0 && !QFileInfo::exists(root + "/logUpload/u42"); }, 30000));
  // The uploaded archive unpacks to the same files.
  const QString copy = kvr::test::home() + "/copy.zip";
  kvr::test::writeFile(copy, server.object("kelvorin-pc-files", key("u42")));
  EXPECT_FALSE(Tools::getInstance()->unzipGenerate(copy, kvr::test::home() + "/unpacked").isEmpty());
  EXPECT_TRUE(QFileInfo::exists(kvr::test::home() + "/unpacked/config.ini"));
}

TEST_F(LogUpload, FailedUploadKeepsTheStagingFolder) {
  LocalStorageServer::Fault f;
  f.method = "PUT";
  f.match = "kelvorinLogs";
  f.status = 500;
  server.addFault(f);
  signIn("u42");
  upload->uploadLog();
  // Both conditions are needed. Packing goes on after uploadLog() returns, so a request count of
  // zero alone could also mean that the PUT has not started yet.
  ASSERT_TRUE(kvr::test::waitFor(
      [&] { return server.count("PUT", "kelvorinLogs") == 1 && controller->runningRequests() == 0; }, 30000));
  // Cleaning up belongs to success only: after the 500 both the unpacked copies and the finished
  // archive are still there.
  EXPECT_TRUE(QFileInfo(root + "/logUpload/u42/test").isDir());
  EXPECT_TRUE(QFileInfo(root + "/logUpload/u42/u42.zip").isFile());
}

TEST_F(LogUpload, SecondUploadWhileOneIsPendingIsSkipped) {
  LocalStorageServer::Fault slow;
  slow.method = "PUT";
  slow.match = "kelvorinLogs";
  slow.stall = true;
  // The fault is used up by the first PUT, so the last upload of this test meets a server that
  // answers normally.
  slow.times = 1;
  server.addFault(slow);
  signIn("u42");
  upload->uploadLog();
  ASSERT_TRUE(kvr::test::waitFor([&] { return server.count("PUT", "kelvorinLogs") == 1; }, 30000));
  upload->uploadLog();  // must not repack the archive being sent
  EXPECT_TRUE(QFileInfo(root + "/logUpload/u42/u42.zip").isFile());
  // Nothing ends the stalled PUT but the client's own limit of 2000 ms, so this wait covers that
  // time. The count is read afterwards and shows that the second call sent nothing.
  ASSERT_TRUE(kvr::test::waitFor([&] { return controller->runningRequests() == 0; }, 30000));
  EXPECT_EQ(server.count("PUT", "kelvorinLogs"), 1);
  // After the result a new upload goes through again.
  upload->uploadLog();
  ASSERT_TRUE(kvr::test::waitFor([&] { return server.hasObject("kelvorin-pc-files", key("u42")); }, 30000));
}

// The ids cover the value 0, a step to the parent folder, a space, a slash, one character too many
// and an empty id. The longest accepted id has 64 characters, so 64 passes below and 65 fails.
TEST_F(LogUpload, NoUserOrUnsafeUserIdUploadsNothing) {
  const QString longId(65, 'a');
  for (const QString& uid : {QString("0"), QString("../escape"), QString("a b"), QString("x/y"), longId, QString("")}) {
    signIn(uid);
    upload->uploadLog();
  }
  EXPECT_EQ(controller->runningRequests(), 0);
  EXPECT_TRUE(server.requests().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(root + "/../escape"));
  struct Case {
    const char* id;
    bool ok;
  } cases[] = {{"u-1_A", true}, {"0123456789", true}, {"a.b", false}, {"中文", false}};
  for (const Case& c : cases) EXPECT_EQ(TSpdlogUpload::isSafeUserId(c.id), c.ok) << c.id;
  EXPECT_TRUE(TSpdlogUpload::isSafeUserId(QString(64, 'a')));
}

// User ids can equal the names of folders in the data root. With the id "record", staging in
// root/record would mix the archive with the recordings, and deleting the staging folder
// afterwards would take them along.
TEST_F(LogUpload, UserIdNamingALayoutFolderLeavesThatFolderAlone) {
  DirHelper* dirs = DirHelper::getInstance();
  kvr::test::writeFile(dirs->recordPath() + "/lesson_u_mac.mp3", "mp3");
  const QStringList layout = {"log", "config", "record", "dump", "db", "download", "cefCache", "media", "update"};
  for (const QString& uid : layout) {
    signIn(uid);
    const QString archive = upload->compressedFile(uid, false);
    EXPECT_FALSE(archive.isEmpty()) << uid.toStdString();
    EXPECT_FALSE(archive.startsWith(root + "/" + uid + "/")) << archive.toStdString();
    // This is the dangerous step: the checks after the loop show that deleting the staging folder
    // of each id left the real folders and their files in place.
    EXPECT_TRUE(Tools::getInstance()->deleteDirectory(TSpdlogUpload::stagingFolder(uid, false)));
  }
  EXPECT_EQ(kvr::test::readFile(dirs->recordPath() + "/lesson_u_mac.mp3"), "mp3");
  EXPECT_EQ(kvr::test::readFile(dirs->dbPath() + "/kelvorinRecordSql.db"), "ledger");
  EXPECT_TRUE(QFileInfo::exists(dirs->logPath() + "/KVRApp_" + QDate::currentDate().toString("yyyyMMdd") + ".log"));
  EXPECT_TRUE(QFileInfo::exists(dirs->configPath() + "/config.ini"));
}

TEST_F(LogUpload, PackingALargeLogLeavesTheCallingThreadFree) {
  // 48 MiB that does not compress: copying, zipping and checking take a while.
  QByteArray big(48 << 20, Qt::Uninitialized);
  quint32 x = 12345;
  for (int i = 0; i < big.size(); ++i) {
    // A linear congruential generator whose unsigned overflow wraps by definition. The top byte is
    // taken because the low bits repeat after short periods and would compress. The first step
    // gives 3554416254, whose top byte is 211.
    x = x * 1103515245u + 12345u;
    big[i] = static_cast<char>(x >> 24);
  }
  kvr::test::writeFile(DirHelper::getInstance()->logPath() + "/KVRApp_" + QDate::currentDate().toString("yyyyMMdd") +
                           ".log",
                       big);
  signIn("u42");
  upload->uploadLog();
  // Returned before the archive was made; the upload follows once packing ends.
  EXPECT_FALSE(QFileInfo::exists(root + "/logUpload/u42/test"));
  ASSERT_TRUE(kvr::test::waitFor([&] { return server.hasObject("kelvorin-pc-files", key("u42")); }, 120000));
  // Random-looking bytes gain nothing from compression, so the archive must be larger than the
  // 50331648 bytes of the log alone. A smaller one would mean a truncated log.
  EXPECT_EQ(server.object("kelvorin-pc-files", key("u42")).size() > (48 << 20), true);
}
