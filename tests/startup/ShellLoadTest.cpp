// The shell's QML compiled ahead on Qt's loader thread, then loaded by the view: the load is as
// complete, right after it returns, as a load of its own (the browser takes "root_cef"'s size
// from it at once).
#include <gtest/gtest.h>

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QWindow>

#include "StartupSteps.h"
#include "TestEnv.h"

using kvr::test::waitFor;

namespace {
const char* kShell = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Item {
    objectName: "root_father"
    Window { objectName: "root_cef"; width: 320; height: 200; visible: false }
    Repeater { model: 40; Item { Rectangle { width: index; height: index } } }
})";
const char* kBroken = R"(
import QtQuick 2.15
Item { property int x: ; }
)";

QUrl writeQml(const QTemporaryDir& dir, const char* name, const char* text) {
  QFile file(dir.filePath(QString::fromLatin1(name)));
  file.open(QIODevice::WriteOnly);
  file.write(text);
  return QUrl::fromLocalFile(file.fileName());
}
}  // namespace

TEST(ShellLoad, PrecompiledLoadIsCompleteWhenItReturns) {
  QTemporaryDir dir;
  const QUrl source = writeQml(dir, "Shell.qml", kShell);
  // Loaded at once while the compiling may still run; after it has finished; with none started.
  for (const char* when : {"at once", "compiled", "none"}) {
    SCOPED_TRACE(when);
    QQuickView view;
    std::unique_ptr<QQmlComponent> compiling =
        std::string(when) == "none" ? nullptr : precompileQml(view, source);
    if (std::string(when) == "compiled") ASSERT_TRUE(waitFor([&] { return !compiling->isLoading(); }, 20000));
    view.setSource(source);
    compiling.reset();
    ASSERT_EQ(view.status(), QQuickView::Ready);
    ASSERT_NE(view.rootObject(), nullptr);
    QWindow* rootCef = view.rootObject()->findChild<QWindow*>(QStringLiteral("root_cef"));
    ASSERT_NE(rootCef, nullptr);
    EXPECT_EQ(rootCef->geometry().size(), QSize(320, 200));
  }
}

TEST(ShellLoad, BrokenFileFailsAsALoadOfItsOwn) {
  QTemporaryDir dir;
  const QUrl source = writeQml(dir, "Broken.qml", kBroken);
  QQuickView plain;
  plain.setSource(source);
  ASSERT_EQ(plain.status(), QQuickView::Error);
  QQuickView view;
  std::unique_ptr<QQmlComponent> compiling = precompileQml(view, source);
  view.setSource(source);
  compiling.reset();
  EXPECT_EQ(view.status(), QQuickView::Error);
  EXPECT_EQ(view.rootObject(), nullptr);
  ASSERT_FALSE(view.errors().isEmpty());
  EXPECT_EQ(view.errors().first().line(), plain.errors().first().line());
}
