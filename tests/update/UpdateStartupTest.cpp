// The update step of start-up, the storage listener registration and the page's update check.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QPushButton>
#include <QQuickView>
#include <QStackedWidget>

#include "QMLNotify.h"
#include "StartupSteps.h"
#include "UpdateDownloadDialog.h"
#include "UpdateTestRig.h"

using namespace kvr::test;

namespace {
const char* const kCheckPath = "/kelvorin/app/app_update";

// Local web and storage servers that announce and hold one package. They are fixture members, so
// they outlive the UpdateRig objects made inside the tests, and several rigs in turn can act as
// successive program runs.
class UpdateAtStart : public ::testing::Test {
 protected:
  UpdateAtStart() : storage(kStorageId, kStorageSecret) {
    storage.addBucket(KVRUpdate::kBucket);
    storage.putObject(KVRUpdate::kBucket, kPackageKey, QByteArray(5000, 'p'));
    service.route("GET", kCheckPath, {200, updateReply(1, "5.1.6", packageUrl())});
  }
  // A run before this one downloaded and verified the package.
  void downloadedEarlier() {
    // This rig is gone when the function returns. A later rig can find the package just through
    // what was left on disk, as after a restart.
    UpdateRig earlier(service, storage);
    earlier.update->needUpdateAndHavePack();
    ASSERT_TRUE(earlier.waitIdle());
    ASSERT_TRUE(earlier.update->packageReady());
  }
  LocalHttpServer service;
  LocalStorageServer storage;
};

// Arranges the click before the dialog opens, since the modal dialog blocks the calling test. The
// page is read before the click, and *page must stay valid until then; a value still at -1 shows
// that no dialog came.
void pressOnStartDialog(const char* button, int* page) {
  onModal<UpdateDownloadDialog>([button, page](UpdateDownloadDialog* d) {
    *page = d->findChild<QStackedWidget*>("stackedWidget")->currentIndex();
    d->findChild<QPushButton*>(button)->click();
  });
}
}  // namespace

TEST_F(UpdateAtStart, InstallingTheReadyPackageEndsStartUp) {
  downloadedEarlier();
  UpdateRig rig(service, storage);
  int page = -1;
  pressOnStartDialog("btnInstall", &page);
  // True tells start-up to end, because the package has been handed to the opener.
  EXPECT_TRUE(checkUpdateAtStart(rig.update.get()));
  EXPECT_EQ(page, 0);
  EXPECT_EQ(rig.opened, QList<QUrl>{QUrl::fromLocalFile(packagePath())});
}

TEST_F(UpdateAtStart, ClosingOrDecliningLetsStartUpGoOn) {
  downloadedEarlier();
  for (const char* button : {"btnClose", "btnQ"}) {
    SCOPED_TRACE(button);
    // A new rig per button. The second round needs the package that the first left in place, which
    // the last check of each round confirms.
    UpdateRig rig(service, storage);
    int page = -1;
    pressOnStartDialog(button, &page);
    EXPECT_FALSE(checkUpdateAtStart(rig.update.get()));
    EXPECT_EQ(page, 0);
    EXPECT_TRUE(rig.opened.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(packagePath()));
  }
}

TEST_F(UpdateAtStart, WithoutAPackageNoDialogAndTheDownloadStarts) {
  UpdateRig rig(service, storage);
  int page = -1;
  // No dialog is expected. If one came up, this would close it and change page, so the test would
  // fail instead of hanging.
  pressOnStartDialog("btnQ", &page);
  EXPECT_FALSE(checkUpdateAtStart(rig.update.get()));
  // Checked before waitIdle(), which lets the download finish. The call above therefore returned
  // without waiting for it.
  EXPECT_TRUE(rig.update->packageDownloadRunning());
  ASSERT_TRUE(rig.waitIdle());
  EXPECT_EQ(page, -1);
  EXPECT_TRUE(rig.update->packageReady());
}

TEST_F(UpdateAtStart, ProcessWideUpdateListensToStorageAndAnswersThePage) {
  // Written before the process-wide objects are used, as they are not given the local servers the
  // way a rig is.
  writeFile(DirHelper::getInstance()->getAppData() + "/deployment.ini",
            QStringLiteral("[Api]\nMainBase=%1\nSecondaryBase=%1\nTestBase=%1\n[Update]\nFileHostPrefix=%2\n"
                           "[Storage]\nRegionalEndpoint=%3\nAccelerationEndpoint=%3\nAccessKeyId=%4\nAccessKeySecret=%5\n")
                .arg(service.baseUrl(), kFileHost, storage.endpoint(), kStorageId, kStorageSecret)
                .toUtf8());
  registerAOSObject();
  QQuickView view;
  registerCPPObject(view);

  int page = -1;
  pressOnStartDialog("btnClose", &page);
  QMLNotify::getInstance()->jsonAppCheck();
  // The page's own check opens the dialog on page 2, unlike the ready package at start, which
  // shows page 0.
  EXPECT_EQ(page, 2);
  EXPECT_EQ(service.requestCount(kCheckPath), 1);
  // The background download's result reaches the process-wide update through the storage
  // controller's listeners.
  EXPECT_TRUE(waitFor([] { return KVRUpdate::getInstance()->packageReady(); }, 60000));
  // Waits until no storage request is running, so none is still talking to the local servers when
  // the fixture takes them down.
  EXPECT_TRUE(waitFor([] { return KVRAosController::getInstance()->runningRequests() == 0; }, 60000));
}
