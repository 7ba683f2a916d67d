// The desktop lock under X11: the view and the class windows go on every desktop and come
// back at unlock (read back from the X server), with the signals and toasts QML and the page
// rely on.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>

#include "LockScreen.h"
#include "NativeEvent.h"
#include "QMLNotify.h"
#include "TestEnv.h"
#include "WindowSpaces.h"

namespace {
// The value that means "all desktops" in _NET_WM_DESKTOP; xprop prints it as 4294967295. It needs
// a long wider than 32 bits to stay distinct from the -1 that windowDesktop() gives for windows no
// lock has touched.
constexpr long kAllDesktops = 0xFFFFFFFFL;

// load() puts true or false in place of %1, which decides whether the Loader makes the video
// window at all. The videoActive alias lets a case destroy that window later by setting a property
// on the root item.
const char* const kShell = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Item {
    property alias videoActive: video.active
    Window { objectName: "root_cef"; width: 200; height: 100 }
    Window { objectName: "root"; width: 200; height: 30 }
    Window { objectName: "popup"; width: 50; height: 50 }
    Loader {
        id: video
        active: %1
        sourceComponent: Window { objectName: "m_videoViewLoader"; width: 80; height: 60 }
    }
}
)";

// The property as another X client sees it.
QString xprop(QWindow* w) {
  // Asks through a separate process, so the answer comes from the X server and not from state kept
  // inside this one. At most ten seconds are spent waiting for it.
  QProcess p;
  p.start("xprop", {"-id", QString::number(w->winId()), "_NET_WM_DESKTOP"});
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Holds one view with its windows per case, while LockScreen and QMLNotify are singletons shared
// by all cases. A case calls load() before it locks or unlocks, so that LockScreen points at the
// view of this case.
class Lock : public ::testing::Test {
 protected:
  void load(bool withVideo) {
    const QString file = kvr::test::home() + "/shell.qml";
    kvr::test::writeFile(file, QString::fromLatin1(kShell).arg(withVideo ? "true" : "false").toUtf8());
    view = std::make_unique<QQuickView>();
    view->setSource(QUrl::fromLocalFile(file));
    ASSERT_TRUE(view->rootObject());
    view->create();
    // Each window gets its native X window here, so there is something to carry the desktop
    // property even though none of them is shown. The video window is absent after load(false),
    // hence the null check.
    for (const char* name : {"root_cef", "root", "popup", "m_videoViewLoader"})
      if (QWindow* w = window(name)) w->create();
    LockScreen::getInstance()->setQWindow(view.get());
    // The page's listener ends with this case: the notifier lives on for the next ones.
    QObject::connect(QMLNotify::getInstance(), &QMLNotify::sgNotifyH5, &context, [this](QString text) {
      // Notifications arrive as JSON text with "func" and "param". Only "fromCtoast" is kept, with
      // its parameters as one list, such as message, "info" and 1500, in order of arrival.
      const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
      if (o.value("func").toString() == "fromCtoast") toasts << o.value("param").toArray().toVariantList();
    });
  }
  QWindow* window(const char* name) { return view->findChild<QWindow*>(name); }
  long desktop(const char* name) { return kvr::os::windowDesktop(window(name)); }

  // The destructor body runs before the members are destroyed, so the view LockScreen was given is
  // still alive while stopLock() works on it.
  ~Lock() override {
    // The desktop lock is process-wide: every case starts unlocked.
    if (LockScreen::getInstance()->getIsLockScreen()) LockScreen::getInstance()->stopLock();
  }

  std::unique_ptr<QQuickView> view;
  QList<QVariantList> toasts;
  QObject context;  // last: goes first, and the page's listener with it
};
}  // namespace

// Checks the desktop both through windowDesktop() and through xprop, so an error in the helper
// cannot hide one in the lock. After unlock the windows are on desktop 0, and the two toasts must
// come in lock, unlock order.
TEST_F(Lock, LockPutsTheClassWindowsOnEveryDesktopAndUnlockTakesThemBack) {
  load(true);
  LockScreen* lock = LockScreen::getInstance();
  QSignalSpy locked(lock, &LockScreen::sgLock);
  QSignalSpy unlocked(lock, &LockScreen::sgUnLock);

  lock->startLock();
  EXPECT_TRUE(lock->getIsLockScreen());
  EXPECT_EQ(kvr::os::windowDesktop(view.get()), kAllDesktops);
  EXPECT_EQ(xprop(view.get()), "_NET_WM_DESKTOP(CARDINAL) = 4294967295");
  for (const char* name : {"root_cef", "root", "m_videoViewLoader"}) EXPECT_EQ(desktop(name), kAllDesktops) << name;
  EXPECT_EQ(desktop("popup"), -1);  // not a class window
  EXPECT_EQ(locked.count(), 1);

  lock->stopLock();
  EXPECT_FALSE(lock->getIsLockScreen());
  EXPECT_EQ(xprop(view.get()), "_NET_WM_DESKTOP(CARDINAL) = 0");
  for (const char* name : {"root_cef", "root", "m_videoViewLoader"}) EXPECT_EQ(desktop(name), 0) << name;
  EXPECT_EQ(unlocked.count(), 1);
  EXPECT_EQ(toasts, (QList<QVariantList>{{"您的电脑桌面已被锁定为Kelvorin", "info", 1500},
                                         {"您的电脑桌面已解除锁定", "info", 1500}}));
}

// The view goes to 0 even without a lock before it, while "root_cef" still reads -1, so the unlock
// did not write to it. Signal and toast are sent all the same.
TEST_F(Lock, UnlockBeforeAnyLockResetsOnlyTheViewAndStillTells) {
  load(true);
  QSignalSpy unlocked(LockScreen::getInstance(), &LockScreen::sgUnLock);
  LockScreen::getInstance()->stopLock();
  EXPECT_EQ(kvr::os::windowDesktop(view.get()), 0);
  EXPECT_EQ(desktop("root_cef"), -1);
  EXPECT_EQ(unlocked.count(), 1);
  ASSERT_EQ(toasts.size(), 1);
  EXPECT_EQ(toasts.first().first().toString(), "您的电脑桌面已解除锁定");
}

// A second startLock() while locked is not swallowed: it signals and shows its toast again. The
// missing video window must not keep the other windows from being locked.
TEST_F(Lock, WithoutVideoWindowTwoLocksTellTwice) {
  load(false);
  QSignalSpy locked(LockScreen::getInstance(), &LockScreen::sgLock);
  LockScreen::getInstance()->startLock();
  LockScreen::getInstance()->startLock();
  EXPECT_EQ(kvr::os::windowDesktop(view.get()), kAllDesktops);
  EXPECT_EQ(desktop("root_cef"), kAllDesktops);
  EXPECT_EQ(desktop("root"), kAllDesktops);
  EXPECT_EQ(locked.count(), 2);
  EXPECT_EQ(toasts.size(), 2);
}

TEST_F(Lock, WindowDestroyedWhileLockedIsSkippedAtUnlock) {
  load(true);
  LockScreen::getInstance()->startLock();
  ASSERT_EQ(desktop("m_videoViewLoader"), kAllDesktops);
  QPointer<QWindow> video = window("m_videoViewLoader");
  view->rootObject()->setProperty("videoActive", false);
  // The Loader releases its window through deleteLater(), and ordinary event processing may leave
  // such deletions pending, so they are sent explicitly. The QPointer turns null once the window
  // is really gone; only then does the unlock meet a destroyed window.
  ASSERT_TRUE(kvr::test::waitFor([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return video.isNull();
  }));
  LockScreen::getInstance()->stopLock();
  EXPECT_EQ(desktop("root_cef"), 0);
  EXPECT_FALSE(LockScreen::getInstance()->getIsLockScreen());
}

// A false return lets Qt go on handling the event, and the null message must not be touched. The
// timer slot is called by hand with no device change seen before it, so devUpdate must stay
// silent.
TEST(NativeEventFilter, PassesEveryEventOnAndSignalsOnlyManyDeviceChanges) {
  NativeEvent filter;
  QCoreApplication::instance()->installNativeEventFilter(&filter);
  long result = 0;
  EXPECT_FALSE(filter.nativeEventFilter("xcb_generic_event_t", nullptr, &result));
  QSignalSpy updates(&filter, &NativeEvent::devUpdate);
  filter.onM_timer();
  EXPECT_EQ(updates.count(), 0);
  QCoreApplication::instance()->removeNativeEventFilter(&filter);
}
