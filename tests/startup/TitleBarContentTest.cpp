// The title bar's text and icons at start-up: they join once the title bar window has put out
// its first frame, so that frame (drawn while the main thread waits) stays cheap.
#include <gtest/gtest.h>

#include <atomic>

#include <QFile>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>

#include "StartupSteps.h"
#include "TestEnv.h"

using kvr::test::waitFor;

namespace {
// A shell as start-up loads it: the flag the title bar follows, and the window "root".
const char* kShell = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Item {
    property bool titleContentShown: typeof kvrTitleContentLater === "undefined" || !kvrTitleContentLater
    Window {
        objectName: "root"
        width: 200; height: 30
        visible: %1
        Rectangle { anchors.fill: parent; color: "#D44D44" }
    }
})";

// Notes whether the bar had put out a frame when the content was asked for.
class ShownWatch : public QObject {
  Q_OBJECT
 public:
  explicit ShownWatch(const std::atomic<bool>& swapped) : m_swapped(swapped) {}
  bool swappedWhenShown = false;
 public slots:
  void shown() { swappedWhenShown = m_swapped; }

 private:
  const std::atomic<bool>& m_swapped;
};

struct Shell {
  QTemporaryDir dir;
  QQuickView view;
  explicit Shell(bool shown) {
    QFile file(dir.filePath("Shell.qml"));
    file.open(QIODevice::WriteOnly);
    file.write(QString::fromLatin1(kShell).arg(shown ? "true" : "false").toUtf8());
    file.close();
    view.rootContext()->setContextProperty(QStringLiteral("kvrTitleContentLater"), true);
    view.setSource(QUrl::fromLocalFile(file.fileName()));
  }
  QQuickWindow* bar() const { return view.rootObject()->findChild<QQuickWindow*>(QStringLiteral("root")); }
  bool contentShown() const { return view.rootObject()->property("titleContentShown").toBool(); }
};
}  // namespace

TEST(TitleBarContent, JoinsOnlyAfterTheBarsFirstFrame) {
  Shell shell(true);
  ASSERT_TRUE(shell.view.rootObject()) << qPrintable(shell.view.errors().value(0).toString());
  ASSERT_TRUE(shell.bar());
  EXPECT_FALSE(shell.contentShown());

  std::atomic<bool> swapped{false};
  QObject::connect(shell.bar(), &QQuickWindow::frameSwapped, shell.bar(), [&swapped] { swapped = true; },
                   Qt::DirectConnection);
  ShownWatch watch(swapped);
  ASSERT_TRUE(QQmlProperty(shell.view.rootObject(), QStringLiteral("titleContentShown"))
                  .connectNotifySignal(&watch, SLOT(shown())));
  // A generous fallback: the frame, not the timer, must be what shows the content here.
  showTitleBarContentAfterFirstFrame(shell.view, 60000);
  EXPECT_FALSE(shell.contentShown());

  shell.view.show();
  ASSERT_TRUE(waitFor([&] { return shell.contentShown(); }, 60000));
  EXPECT_TRUE(watch.swappedWhenShown);
}

// A title bar that never draws (its view stays hidden) still gets its content, after the fallback.
TEST(TitleBarContent, ShowsAfterTheFallbackWhenTheBarNeverDraws) {
  Shell shell(false);
  ASSERT_TRUE(shell.view.rootObject());
  showTitleBarContentAfterFirstFrame(shell.view, 50);
  EXPECT_FALSE(shell.contentShown());
  EXPECT_TRUE(waitFor([&] { return shell.contentShown(); }, 10000));
}

// Without the window the content has nothing to wait for.
TEST(TitleBarContent, ShowsAtOnceWithoutATitleBarWindow) {
  QTemporaryDir dir;
  QFile file(dir.filePath("Bare.qml"));
  file.open(QIODevice::WriteOnly);
  file.write("import QtQuick 2.15\nItem { property bool titleContentShown: false }\n");
  file.close();
  QQuickView view;
  view.setSource(QUrl::fromLocalFile(file.fileName()));
  ASSERT_TRUE(view.rootObject());
  showTitleBarContentAfterFirstFrame(view);
  EXPECT_TRUE(view.rootObject()->property("titleContentShown").toBool());
}

#include "TitleBarContentTest.moc"
