// The update check against a local service, the package download from a local storage server
// and the update dialog.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextBrowser>

#include "KVRMessageBox.h"
#include "UpdateDownloadDialog.h"
#include "UpdateTestRig.h"

using namespace kvr::test;

namespace {
// The route and the request counts both use this path, so it has to be the one the check asks for.
const char* const kCheckPath = "/kelvorin/app/app_update";

// The same size gives the same bytes, so a test can rebuild the expected content instead of
// keeping it. Without the i / 977 term the pattern would repeat every 256 bytes and a block
// written at the wrong offset could go unnoticed. Byte 1 is 131, and byte 977 is (127987 + 1) &
// 0xff = 244.
QByteArray packageBytes(int size) {
  QByteArray data(size, '\0');
  for (int i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return data;
}

QStringList downloadFolder() {
  QStringList out;
  // QDir::Hidden is needed because the package record has a name with a leading dot; without it a
  // leftover record would escape the empty-folder check.
  QDirIterator it(DirHelper::getInstance()->downloadPath(), QDir::Files | QDir::Hidden);
  while (it.hasNext()) out << QFileInfo(it.next()).fileName();
  out.sort();
  return out;
}

// The name must be the widget's object name and T its type: findChild gives null otherwise, and
// the callers use the result unchecked.
template <typename T>
T* child(QWidget* dialog, const char* name) {
  return dialog->findChild<T*>(QString::fromLatin1(name));
}
// The page equals the mode given to the dialog: 0 for a package ready to install, 1 for nothing
// newer, 2 for a newer version still to be downloaded.
int page(UpdateDownloadDialog* d) { return child<QStackedWidget>(d, "stackedWidget")->currentIndex(); }
// QPushButton::click runs directly connected slots before it returns and does nothing on a
// disabled button, so a second click has to wait until the button is enabled again.
void click(UpdateDownloadDialog* d, const char* name) { child<QPushButton>(d, name)->click(); }

// Rigs are locals of the test bodies, so they are destroyed before these two servers, and their
// destructor can wait for running downloads while the servers still answer. Files in the download
// folder carry over from one rig to the next within a test.
class Update : public ::testing::Test {
 protected:
  // The bucket exists from the start but is empty, so the package download fails in a test that
  // puts no object there.
  Update() : storage(kStorageId, kStorageSecret) { storage.addBucket(KVRUpdate::kBucket); }
  void announce(const QByteArray& body) { service.route("GET", kCheckPath, {200, body}); }
  // The default address names the 5.1.6 package whatever version is announced, so announcing 5.1.5
  // later still points at the same file on disk.
  void announceVersion(const QString& version, const QString& url = packageUrl()) {
    announce(updateReply(1, version, url));
  }
  int packageGets() const { return storage.count("GET", kPackageKey); }

  LocalHttpServer service;
  LocalStorageServer storage;
};
}  // namespace

// The bucket stays empty here, so a started download fails and no record of a verified package is
// written. That is why needUpdateAndHavePack returns false even in rows where a file lies at the
// package path.
TEST_F(Update, CheckTableOverReplies) {
  // Where "../../../precious.deb" from the download folder would land.
  const QString sentinel = home() + "/.config/precious.deb";
  // The expectations follow the order of steps in the check. A retcode other than 1 or a refused
  // file name returns before anything is stored or removed; a version that is not newer sets the
  // headline and removes the file; a newer one starts a download. So 5.1.4 with an address ending
  // in ".." keeps its file, because the name is refused before the versions are compared.
  const struct Row {
    QByteArray reply;
    bool present;   // an unverified file lies at the package path
    bool newer;     // hasNewVersion afterwards
    bool download;  // a background download starts
    bool label;     // a headline was set (the check succeeded)
    bool kept;      // the file at the package path is still there
  } rows[] = {
      {updateReply(0, "5.1.6", packageUrl()), true, false, false, false, true},
      {"<html>busy</html>", false, false, false, false, false},
      {"", false, false, false, false, false},
      {updateReply(1, "5.1.6", packageUrl()), false, true, true, true, false},
      // A file at the path that the storage layer never reported verified is not offered.
      {updateReply(1, "5.1.6", packageUrl()), true, true, true, true, true},
      {updateReply(1, "5.1.10", packageUrl()), false, true, true, true, false},
      {updateReply(1, "5.2", packageUrl()), false, true, true, true, false},
      {updateReply(1, "5.10.0", packageUrl()), false, true, true, true, false},
      {updateReply(1, "5.1.5", packageUrl()), true, false, false, true, false},
      {updateReply(1, "5.1.5.0", packageUrl()), true, false, false, true, false},
      {updateReply(1, "5.1.4", packageUrl()), true, false, false, true, false},
      {updateReply(1, "", packageUrl()), true, false, false, true, false},
      {updateReply(1, "garbage", packageUrl()), false, false, false, true, false},
      {updateReply(1, "5.1.6-beta", packageUrl()), false, false, false, true, false},
      {updateReply(1, "v5.1.6", packageUrl()), false, false, false, true, false},
      // Hostile download names end the check: nothing changes, nothing is written or removed.
      {updateReply(1, "5.1.6", "https://files.kelvorin.com/client/..%2F..%2F..%2Fprecious.deb"), false, false, false,
       false, false},
      {updateReply(1, "5.1.6", "https://files.kelvorin.com/.hidden.deb"), false, false, false, false, false},
      {updateReply(1, "5.1.6", "https://files.kelvorin.com/client/kelvorin.sh"), false, false, false, false, false},
      {updateReply(1, "5.1.6", "https://files.kelvorin.com/client/"), false, false, false, false, false},
      {updateReply(1, "5.1.6", "https://files.kelvorin.com/a%5C..%5Cb.deb"), false, false, false, false, false},
      {updateReply(1, "5.1.6", "https://files.kelvorin.com/x%0A.deb"), false, false, false, false, false},
      {updateReply(1, "5.1.4", "https://files.kelvorin.com/.."), true, false, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply.toStdString());
    // The download folder outlives the row, so what the previous row left there must go first.
    QFile::remove(packagePath());
    writeFile(sentinel, "keep");
    if (row.present) writeFile(packagePath(), "left over");
    announce(row.reply);
    // The server counts requests across rows, hence a difference rather than an absolute number.
    const int getsBefore = service.requestCount(kCheckPath);
    UpdateRig rig(service, storage);

    EXPECT_FALSE(rig.update->needUpdateAndHavePack());
    EXPECT_EQ(service.requestCount(kCheckPath), getsBefore + 1);
    EXPECT_EQ(rig.update->getHasNewVersion(), row.newer);
    // The check sets this flag itself and the storage answer needs the event loop, so the value
    // can be read here without a race.
    EXPECT_EQ(rig.update->packageDownloadRunning(), row.download);
    EXPECT_EQ(!rig.update->labelStr().isEmpty(), row.label);
    if (row.newer) EXPECT_EQ(rig.update->labelStr(), "Kelvorin " + rig.update->latestVersion() + " 已发布,建议您升级到最新版");
    else if (row.label) EXPECT_EQ(rig.update->labelStr(), "当前Kelvorin版本为5.1.5，已是最新版哦!");
    // A running download works on the same path, so the job has to end before the file is
    // examined.
    ASSERT_TRUE(rig.waitIdle());
    if (row.present) EXPECT_EQ(QFileInfo::exists(packagePath()), row.kept);
    EXPECT_EQ(readFile(sentinel), "keep");
  }
}

// Parts compare as numbers and missing ones count as 0: 5.1.10 beats 5.1.5 because 10 > 5, while
// 5.1 is read as 5.1.0 and is older. An empty part or a space makes the candidate unreadable and
// therefore not newer.
TEST_F(Update, VersionsCompareAsDottedNumbers) {
  EXPECT_TRUE(KVRUpdate::isNewerVersion("5.1.10", "5.1.5"));
  EXPECT_TRUE(KVRUpdate::isNewerVersion("6", "5.1.5"));
  EXPECT_FALSE(KVRUpdate::isNewerVersion("5.1", "5.1.5"));
  EXPECT_FALSE(KVRUpdate::isNewerVersion("5..6", "5.1.5"));
  EXPECT_FALSE(KVRUpdate::isNewerVersion(" 5.1.6", "5.1.5"));
  // The query and fragment are cut off before the name is taken, and the name is percent-decoded
  // last, so %20 becomes a space, which is allowed.
  EXPECT_EQ(KVRUpdate::packageFileName("https://files.kelvorin.com/a/b/Kelvorin-5.1.6.AppImage?sig=x#y"),
            "Kelvorin-5.1.6.AppImage");
  EXPECT_EQ(KVRUpdate::packageFileName("https://files.kelvorin.com/a/kelvorin%205.deb"), "kelvorin 5.deb");
}

// The four starts share one download folder and build on what the previous one left there, so
// their order matters.
TEST_F(Update, BackgroundDownloadAtStartThenPackageReadyAtNextStart) {
  const QByteArray package = packageBytes(300 * 1024);
  storage.putObject(KVRUpdate::kBucket, kPackageKey, package);
  announceVersion("5.1.6");
  {
    UpdateRig first(service, storage);
    EXPECT_FALSE(first.update->needUpdateAndHavePack());
    ASSERT_TRUE(first.waitIdle());
    EXPECT_EQ(readFile(packagePath()), package);
    EXPECT_TRUE(first.update->packageReady());
    EXPECT_TRUE(first.opened.isEmpty());  // nothing is opened without the user
  }
  // Taken once the first rig is idle; an unchanged count in the second start shows that the
  // package was not fetched again.
  const int gets = packageGets();
  {
    UpdateRig second(service, storage);
    EXPECT_TRUE(second.update->needUpdateAndHavePack());
    EXPECT_FALSE(second.update->packageDownloadRunning());
    EXPECT_EQ(packageGets(), gets);
  }
  // A package changed on disk after its verification is fetched again rather than opened.
  {
    // One appended byte makes the size differ from the recorded one, which is enough for
    // packageReady to refuse the file. The scope closes the file before the third start looks at
    // it.
    QFile f(packagePath());
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("x");
  }
  {
    UpdateRig third(service, storage);
    EXPECT_FALSE(third.update->needUpdateAndHavePack());
    ASSERT_TRUE(third.waitIdle());
    EXPECT_EQ(readFile(packagePath()), package);
  }
  // The service no longer announces a newer version: the package and its record go.
  announceVersion("5.1.5");
  // The address still names the same file, so the path matches the record and removePackage
  // deletes both the package and its hidden record.
  UpdateRig fourth(service, storage);
  EXPECT_FALSE(fourth.update->needUpdateAndHavePack());
  EXPECT_TRUE(downloadFolder().isEmpty()) << downloadFolder().join(',').toStdString();
}

// With a wrong checksum the job does not end in "succeed", so no record is written and a later
// start cannot take the package for verified either.
TEST_F(Update, DownloadThatFailsVerificationIsNeverOffered) {
  storage.putObject(KVRUpdate::kBucket, kPackageKey, packageBytes(64 * 1024));
  LocalStorageServer::Fault crc;
  crc.wrongCrc = true;
  crc.match = kPackageKey;
  storage.addFault(crc);
  announceVersion("5.1.6");
  UpdateRig rig(service, storage);
  EXPECT_FALSE(rig.update->needUpdateAndHavePack());
  ASSERT_TRUE(rig.waitIdle());
  EXPECT_FALSE(rig.update->packageReady());
  EXPECT_FALSE(QFileInfo::exists(packagePath()));
  // This start begins a download of its own; the rig's destructor waits for it while the servers
  // still exist.
  UpdateRig next(service, storage);
  EXPECT_FALSE(next.update->needUpdateAndHavePack());
}

TEST_F(Update, DialogPagesFollowTheCheck) {
  const struct {
    QByteArray reply;
    bool ready;
    int page;
    QString headline;
  } rows[] = {
      {updateReply(1, "5.1.5", packageUrl()), false, 1, "当前Kelvorin版本为5.1.5，已是最新版哦!"},
      {updateReply(0, "5.1.6", packageUrl()), false, 1, ""},
      {updateReply(1, "5.1.6", packageUrl()), false, 2, "Kelvorin 5.1.6 已发布,建议您升级到最新版"},
      {updateReply(1, "5.1.6", packageUrl()), true, 0, "Kelvorin 5.1.6 已发布,建议您升级到最新版"},
  };
  storage.putObject(KVRUpdate::kBucket, kPackageKey, packageBytes(1000));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply.toStdString());
    announce(row.reply);
    if (row.ready) {
      // An earlier start with the same reply fetches the package and writes the record that the
      // rig below then finds.
      UpdateRig earlier(service, storage);
      earlier.update->needUpdateAndHavePack();
      ASSERT_TRUE(earlier.waitIdle());
    }
    UpdateRig rig(service, storage);
    int shown = -1;
    QString headline, notes;
    bool barHidden = false;
    // The handler must be armed before manualUpdateCheck, which blocks in the dialog's exec loop.
    // Its timer fires inside that loop, and the click at the end closes the dialog.
    onModal<UpdateDownloadDialog>([&](UpdateDownloadDialog* d) {
      shown = page(d);
      const char* label = shown == 0 ? "label_3" : shown == 1 ? "label_4" : "label_5";
      headline = child<QLabel>(d, label)->text();
      notes = child<QTextBrowser>(d, shown == 0 ? "textBrowser" : "textBrowser_2")->toPlainText();
      barHidden = child<QProgressBar>(d, "progressBar")->isHidden();
      EXPECT_EQ(d->windowTitle(), "版本更新");
      EXPECT_TRUE(d->windowFlags() & Qt::FramelessWindowHint);
      click(d, "btnClose");
    });
    rig.update->manualUpdateCheck();
    EXPECT_EQ(shown, row.page);
    EXPECT_EQ(headline, row.headline);
    // The reply's content carries <b> tags; plain text without them shows that the notes are
    // treated as rich text.
    if (row.page != 1) EXPECT_EQ(notes, "修复若干问题");
    EXPECT_TRUE(barHidden);
    EXPECT_TRUE(rig.opened.isEmpty());
    // A successful check is not repeated by the next manual check.
    const int checks = service.requestCount(kCheckPath);
    onModal<UpdateDownloadDialog>([](UpdateDownloadDialog* d) { click(d, "btnQ"); });
    rig.update->manualUpdateCheck();
    // An empty headline means that the check did not succeed, so the next manual check asks again:
    // the count grows by 1 for the retcode 0 row and by 0 for the others.
    EXPECT_EQ(service.requestCount(kCheckPath), checks + (row.headline.isEmpty() ? 1 : 0));
  }
}

TEST_F(Update, CloseDeclineAndEscapeGiveEleven) {
  announceVersion("5.1.6");
  UpdateRig rig(service, storage);
  rig.update->needUpdateAndHavePack();
  for (const char* how : {"btnClose", "btnQ", "escape"}) {
    SCOPED_TRACE(how);
    // Built directly with mode 0, so the install page appears although no verified package exists.
    UpdateDownloadDialog dialog(nullptr, 0, rig.update.get());
    onModal<UpdateDownloadDialog>([how](UpdateDownloadDialog* d) {
      // QDialog handles the Escape key by calling reject(), so this call stands in for the key
      // press.
      if (QByteArray(how) == "escape") d->reject();
      else click(d, how);
    });
    EXPECT_EQ(dialog.exec(), 11);
  }
  EXPECT_TRUE(rig.opened.isEmpty());
}

TEST_F(Update, DownloadFromDialogShowsProgressAndOpensThePackage) {
  const QByteArray package = packageBytes(6 * 1024 * 1024);
  storage.putObject(KVRUpdate::kBucket, kPackageKey, package);
  // The check finds the version but not the package (it was missing when the check ran).
  storage.addFault({"HEAD", kPackageKey, 404, false, -1, -1, false, 1});
  announceVersion("5.1.6");
  UpdateRig rig(service, storage);
  rig.update->needUpdateAndHavePack();
  ASSERT_TRUE(rig.waitIdle());
  // With the package ready the dialog would open on page 0, and with a job still running btnDown
  // would join it instead of starting a download.
  ASSERT_FALSE(rig.update->packageReady());

  QList<int> progress;
  bool downDisabled = false;
  onModal<UpdateDownloadDialog>([&](UpdateDownloadDialog* d) {
    ASSERT_EQ(page(d), 2);
    auto* bar = child<QProgressBar>(d, "progressBar");
    // Connected before the click so that the first progress value is not missed.
    QObject::connect(bar, &QProgressBar::valueChanged, [&progress](int v) { progress << v; });
    click(d, "btnDown");
    // Read straight after the click, before the event loop can deliver a result that changes the
    // button or the bar again.
    downDisabled = !child<QPushButton>(d, "btnDown")->isEnabled() && bar->isVisible();
  });
  rig.update->manualUpdateCheck();  // returns once the dialog ended

  EXPECT_TRUE(downDisabled);
  // The handler does not close the dialog; it ends by itself once the package has been opened,
  // which is what lets manualUpdateCheck return.
  ASSERT_EQ(rig.opened.size(), 1);
  EXPECT_EQ(rig.opened.first(), QUrl::fromLocalFile(packagePath()));
  EXPECT_EQ(readFile(packagePath()), package);
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress.last(), 100);
  EXPECT_FALSE(rig.update->isDownloading());
}

TEST_F(Update, DownloadButtonJoinsTheRunningBackgroundDownload) {
  const QByteArray package = packageBytes(200 * 1024);
  storage.putObject(KVRUpdate::kBucket, kPackageKey, package);
  // The first range request hangs until the client gives up on it and asks again.
  LocalStorageServer::Fault hang;
  hang.method = "GET";
  hang.match = kPackageKey;
  hang.stall = true;
  hang.times = 1;
  storage.addFault(hang);
  announceVersion("5.1.6");
  // The stalled request can hold the background job for up to 12 seconds, which leaves time to
  // open the dialog and click while it still runs.
  UpdateRig rig(service, storage, 12000);
  rig.update->needUpdateAndHavePack();
  ASSERT_TRUE(rig.update->packageDownloadRunning());

  int runningAfterClick = -1;
  onModal<UpdateDownloadDialog>([&](UpdateDownloadDialog* d) {
    ASSERT_EQ(page(d), 2);
    click(d, "btnDown");
    // Counted inside the handler, while the job is still in flight; a second download of the same
    // file would make it 2.
    runningAfterClick = rig.controller->runningRequests();
  });
  rig.update->manualUpdateCheck();
  EXPECT_EQ(runningAfterClick, 1);
  // The click marked the running job as wanted by the dialog, so its success opens the package
  // although the dialog started no job.
  ASSERT_EQ(rig.opened.size(), 1);
  EXPECT_EQ(readFile(packagePath()), package);
}

TEST_F(Update, FailedDownloadIsShownAndCanBeRetried) {
  announceVersion("5.1.6");  // the storage server does not hold the package yet
  UpdateRig rig(service, storage);
  rig.update->needUpdateAndHavePack();
  ASSERT_TRUE(rig.waitIdle());

  QString failedHeadline;
  bool reenabled = false, barHidden = false;
  onModal<UpdateDownloadDialog>([&](UpdateDownloadDialog* d) {
    click(d, "btnDown");
    auto* down = child<QPushButton>(d, "btnDown");
    // The failure arrives through the event loop, so the handler waits here with the dialog open
    // until the button can be used again.
    ASSERT_TRUE(waitFor([&] { return down->isEnabled(); }, 60000));
    reenabled = true;
    barHidden = child<QProgressBar>(d, "progressBar")->isHidden();
    failedHeadline = child<QLabel>(d, "label_5")->text();
    // The object appears between the two clicks, so the first attempt must fail and the second can
    // succeed.
    storage.putObject(KVRUpdate::kBucket, kPackageKey, packageBytes(4096));
    // The handler returns after this click, and the dialog's own loop carries the second download
    // to its end.
    click(d, "btnDown");
  });
  rig.update->manualUpdateCheck();
  EXPECT_TRUE(reenabled);
  EXPECT_TRUE(barHidden);
  EXPECT_EQ(failedHeadline, "安装包下载失败，请重试或去浏览器下载");
  ASSERT_EQ(rig.opened.size(), 1);
  EXPECT_EQ(readFile(packagePath()), packageBytes(4096));
}

// The addresses all end in a permitted package name and so pass the check; the refusal has to come
// from the button. The last one has the right scheme but no host.
TEST_F(Update, BrowserButtonOpensOnlyHttps) {
  const struct {
    QString url;
    bool opens;
  } rows[] = {
      {packageUrl(), true},
      {"http://files.kelvorin.com/client/kelvorin_5.1.6_amd64.deb", false},
      {"file:///etc/kelvorin_5.1.6_amd64.deb", false},
      {"javascript:alert(1)//kelvorin_5.1.6_amd64.deb", false},
      {"https:///kelvorin_5.1.6_amd64.deb", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url.toStdString());
    announceVersion("5.1.6", row.url);
    UpdateRig rig(service, storage);
    rig.update->needUpdateAndHavePack();
    ASSERT_TRUE(rig.waitIdle());
    UpdateDownloadDialog dialog(nullptr, 2, rig.update.get());
    onModal<UpdateDownloadDialog>([](UpdateDownloadDialog* d) {
      // btnGo leaves the dialog open, so btnQ is needed to end exec.
      click(d, "btnGo");
      click(d, "btnQ");
    });
    EXPECT_EQ(dialog.exec(), 11);
    EXPECT_EQ(rig.opened, row.opens ? QList<QUrl>{QUrl(row.url)} : QList<QUrl>{});
  }
}

TEST_F(Update, PackageThatCannotBeOpenedIsReportedAndTheClientStays) {
  storage.putObject(KVRUpdate::kBucket, kPackageKey, packageBytes(2048));
  announceVersion("5.1.6");
  {
    UpdateRig earlier(service, storage);
    earlier.update->needUpdateAndHavePack();
    ASSERT_TRUE(earlier.waitIdle());
  }
  UpdateRig rig(service, storage);
  ASSERT_TRUE(rig.update->needUpdateAndHavePack());
  // The opener reads this member when it is called, so it can still be changed after the rig is
  // built.
  rig.openResult = false;
  QString message;
  bool stillOpen = false;
  onModal<UpdateDownloadDialog>([&](UpdateDownloadDialog* d) {
    // Armed before the click, because btnInstall shows the message box modally and click does not
    // return until the box is accepted.
    onModal<KVRMessageBox>([&](KVRMessageBox* box) {
      message = box->findChild<QLabel*>("msg")->text();
      box->accept();
    });
    click(d, "btnInstall");
    stillOpen = d->isVisible();
    click(d, "btnQ");
  });
  UpdateDownloadDialog dialog(nullptr, 0, rig.update.get());
  EXPECT_EQ(dialog.exec(), 11);
  EXPECT_EQ(message, "安装包无法打开，请稍后重试或去浏览器下载");
  EXPECT_TRUE(stillOpen);
  // The rig records the address before it returns false, so 1 means a single attempt.
  EXPECT_EQ(rig.opened.size(), 1);
}

TEST_F(Update, OnlyPackageJobsReachTheDialog) {
  announceVersion("5.1.6");
  UpdateRig rig(service, storage);
  rig.update->needUpdateAndHavePack();
  ASSERT_TRUE(rig.waitIdle());
  QSignalSpy progress(rig.update.get(), &KVRUpdate::progressUpdate);
  QSignalSpy finished(rig.update.get(), &KVRUpdate::downFinished);
  QSignalSpy failed(rig.update.get(), &KVRUpdate::downFailed);

  // Before the dialog asks for the package, its own progress is not passed on either.
  rig.update->handleProgressReceive("PackDownload", 30);
  EXPECT_EQ(progress.count(), 0);

  rig.update->downloadPackFile();  // the storage answer arrives only once events run
  // Ids are compared exactly, so lower-case "packdownload" is foreign too. Had one of these
  // results been accepted, it would have cleared the downloading flag checked below.
  for (const char* other : {"LogZipUpload", "CreshLogZipUpload", "Screenshot", "RecordMp3Upload|t1", "packdownload", ""}) {
    rig.update->handleProgressReceive(other, 42);
    rig.update->handleEffectReceive(other, "succeed");
    rig.update->handleEffectReceive(other, "");
  }
  EXPECT_EQ(progress.count(), 0);
  EXPECT_EQ(finished.count(), 0);
  EXPECT_EQ(failed.count(), 0);
  EXPECT_TRUE(rig.update->isDownloading());
  rig.update->handleProgressReceive("PackDownload", 42);
  ASSERT_EQ(progress.count(), 1);
  EXPECT_EQ(progress.first().first().toInt(), 42);
  // Now the real job ends, and the empty bucket makes it the one failure the dialog side hears of.
  ASSERT_TRUE(rig.waitIdle());
  EXPECT_EQ(failed.count(), 1);  // the package is not on the server
  EXPECT_EQ(finished.count(), 0);
}
