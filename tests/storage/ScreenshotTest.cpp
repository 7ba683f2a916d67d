// Screenshots for the page: the screen captured, encoded as JPEG, uploaded to the local
// storage service and announced to the page with its address.
#include <gtest/gtest.h>

#include <QDate>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>

#include "KVRAosController.h"
#include "KVRUserInfo.h"
#include "LocalStorageServer.h"
#include "QMLNotify.h"
#include "ScreenshotController.h"
#include "TestEnv.h"

using kvr::test::LocalStorageServer;

namespace {
// The server and the client's settings get this same pair, so requests are signed with credentials
// the server knows.
const char* const kId = "LTAI5tTestKeyId01";
const char* const kSecret = "secretKey0123456789abcdefABCDEF";

// Only cls_user_type varies; the user list stays the same, so a difference between two roles comes
// from the role of the local user alone.
QString classInfo(const QString& ownRole) {
  const QJsonArray users{QJsonObject{{"role", "teacher"}, {"name", "Tom"}},
                         QJsonObject{{"role", "student"}, {"name", "Ann"}, {"uid", 1}}};
  // The token matters to the upload test: "cls-token" has to reappear as a folder in the object's
  // key.
  const QJsonObject o{{"token", "cls-token"}, {"classname", "数学"}, {"cls_user_type", ownRole},
                      {"cls_category", 1},     {"users", users}};
  return QString::fromUtf8(QJsonDocument(o).toJson());
}

class Screenshots : public ::testing::Test {
 protected:
  // The server is built first because its endpoint, with the port it got, goes into the settings
  // the storage controller is made from.
  Screenshots() : server(kId, kSecret) {
    StorageSettings s;
    s.regionalEndpoint = server.endpoint().toStdString();
    // Both endpoints lead to the local server, so these tests hold whichever one the upload picks.
    s.accelerationEndpoint = s.regionalEndpoint;
    s.accessKeyId = kId;
    s.accessKeySecret = kSecret;
    storage = std::make_unique<KVRAosController>(s);
    shots = std::make_unique<ScreenshotController>([this] { return storage.get(); });
    // Upload results go to registered listeners; without this the upload would still run, but the
    // page would never hear its address.
    storage->addObject(shots.get());
    // Counting comes before the capture, so a test can tell whether a screenshot was asked for
    // without waiting for the upload.
    QMLNotify::getInstance()->setScreenshotTaker([this] {
      ++taken;
      shots->onAllScreenshot();
    });
    // The page's listener ends with this case: the notifier lives on for the next ones.
    QObject::connect(QMLNotify::getInstance(), &QMLNotify::sgNotifyH5, &context, [this](QString text) {
      const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
      // The page gets messages for other functions too; just the first parameter of jsFunScreen,
      // the picture's address, is kept.
      if (o.value("func").toString() == "jsFunScreen") screens << o.value("param").toArray().at(0).toString();
    });
  }
  ~Screenshots() override {
    // A case may end with uploads still running, so they are waited for while the members they use
    // exist.
    kvr::test::waitFor([this] { return storage->runningRequests() == 0; }, 30000);
    // The notifier outlives the fixture and the taker holds this fixture's address, so it has to
    // be taken out here.
    QMLNotify::getInstance()->setScreenshotTaker({});
    KVRUserInfo::getInstance()->resetClassUserInfo();
  }

  LocalStorageServer server;
  std::unique_ptr<KVRAosController> storage;
  std::unique_ptr<ScreenshotController> shots;
  int taken = 0;
  QStringList screens;
  QObject context;  // last: goes first, and the page's listener with it
};
}  // namespace

TEST_F(Screenshots, TeacherRequestUploadsAJpegOfTheScreenAndTellsThePage) {
  ASSERT_TRUE(KVRUserInfo::getInstance()->setClassRoomInfo(classInfo("teacher")));
  QMLNotify::getInstance()->jsonScreenshot();
  ASSERT_TRUE(kvr::test::waitFor([this] { return screens.size() == 1; }, 30000));
  const QStringList keys = server.keys("kelvorin-files");
  ASSERT_EQ(keys.size(), 1);
  const QString prefix = "pc-screenshot-image/" + QDate::currentDate().toString("yyyy-MM-dd") + "/cls-token/";
  EXPECT_TRUE(keys.first().startsWith(prefix)) << keys.first().toStdString();
  EXPECT_TRUE(keys.first().endsWith(".jpeg"));
  // The bucket becomes the first part of the host name, and only the key follows the port.
  EXPECT_EQ(screens.first(),
            "http://kelvorin-files.127.0.0.1:" + QString::number(server.port()) + "/" + keys.first());
  const QImage picture = QImage::fromData(server.object("kelvorin-files", keys.first()), "JPEG");
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), QGuiApplication::screens().first()->size());
}

TEST_F(Screenshots, OnlyTeachersAndStudentsInClassAskForOne) {
  struct Case {
    const char* role;  // "" before any class is joined
    int taken;
  };
  const Case cases[] = {{"", 0}, {"jiaowu", 0}, {"student", 1}, {"teacher", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    // The cases share one fixture, so the count starts again for each role.
    taken = 0;
    KVRUserInfo::getInstance()->resetClassUserInfo();
    // With an empty role nothing is set after the reset, which leaves the state before any class
    // is joined.
    if (*c.role) ASSERT_TRUE(KVRUserInfo::getInstance()->setClassRoomInfo(classInfo(c.role)));
    QMLNotify::getInstance()->jsonScreenshot();
    EXPECT_EQ(taken, c.taken);
  }
}

TEST_F(Screenshots, EmptyCaptureIsNeitherUploadedNorAnnounced) {
  Screenshot worker([this] { return storage.get(); });
  worker.onAllScreenshot(QImage());
  worker.onMainWindowScreenshot(QImage());
  // No wait is needed: a request would already be counted when the call returns.
  EXPECT_EQ(storage->runningRequests(), 0);
  EXPECT_TRUE(server.requests().isEmpty());
  // A failed upload tells the page nothing either.
  shots->handleEffectReceive("Screenshot", "");
  // The address is not empty here, so it is the id of a different kind of upload that keeps the
  // page from being told.
  shots->handleEffectReceive("RecordMp3Upload|x", "http://elsewhere");
  EXPECT_TRUE(screens.isEmpty());
}
