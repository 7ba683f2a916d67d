/*
 * Drives the two shell dialogs as live widgets and reads back what a user would see: button text,
 * size, position, window flags and dragging. Each case builds its own dialog after the fixture has
 * registered the compiled-in resources, then finds the inner widgets by object name, so renaming a
 * widget in a form breaks the lookups here. Mouse input is delivered as hand-made events straight
 * to the dialog, without the window system.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

#include "KVRMessageBox.h"
#include "KvrQmlResources.h"
#include "LoadingDialog.h"

namespace {
// The local position is worked out from the global one at the moment of sending, so it stays right
// after an earlier event has moved the widget. sendEvent runs the handler before it returns.
void sendMouse(QWidget* w, QEvent::Type type, const QPoint& global, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent ev(type, w->mapFromGlobal(global), global, button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &ev);
}

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override { kvr::initQmlResources(); }
};
}  // namespace

// Types 2 and 7 must give the same text.
TEST_F(DialogsTest, BoxTypeChoosesButtonText) {
  const struct {
    int type;
    const char* text;
  } cases[] = {{0, "OK"}, {1, "quit"}, {2, "确定"}, {7, "确定"}};
  for (const auto& c : cases) {
    KVRMessageBox box(static_cast<KVRMessageBox::BOXTYPE>(c.type), QStringLiteral("m"));
    auto* button = box.findChild<QPushButton*>(QStringLiteral("pushButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QString::fromUtf8(c.text)) << "type " << c.type;
  }
}

// show() does not block as exec() would, and click() runs its slots directly, so result and
// visibility can be checked on the next lines.
TEST_F(DialogsTest, ButtonAcceptsAndBoxIsFrameless) {
  KVRMessageBox box(KVRMessageBox::BOXTYPE_OK, QStringLiteral("m"));
  EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(box.testAttribute(Qt::WA_TranslucentBackground));
  box.show();
  box.findChild<QPushButton*>(QStringLiteral("pushButton"))->click();
  EXPECT_EQ(box.result(), QDialog::Accepted);
  EXPECT_FALSE(box.isVisible());
}

TEST_F(DialogsTest, LongMessageWrapsAndKeepsBoxSize) {
  const QString text = QString(QStringLiteral("启动失败，请稍后重试。")).repeated(40);
  KVRMessageBox box(KVRMessageBox::BOXTYPE_OK, text);
  box.show();
  QApplication::processEvents();
  auto* msg = box.findChild<QLabel*>(QStringLiteral("msg"));
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->text(), text);
  EXPECT_TRUE(msg->wordWrap());
  EXPECT_EQ(msg->width(), 350);
  EXPECT_EQ(box.size(), QSize(400, 210));
}

// The two moves lie 15,10 and 40,25 from the press point, and the box must end at 40,25: offsets
// count from the press, not added up to 55,35.
TEST_F(DialogsTest, OnlyLeftButtonDrags) {
  const struct {
    Qt::MouseButton button;
    QPoint expectedShift;
  } cases[] = {{Qt::LeftButton, QPoint(40, 25)}, {Qt::RightButton, QPoint(0, 0)}};
  for (const auto& c : cases) {
    KVRMessageBox box(KVRMessageBox::BOXTYPE_OK, QStringLiteral("drag"));
    box.move(200, 150);
    box.show();
    QApplication::processEvents();
    const QPoint start = box.frameGeometry().topLeft();
    const QPoint grab = box.mapToGlobal(QPoint(20, 20));
    sendMouse(&box, QEvent::MouseButtonPress, grab, c.button, c.button);
    sendMouse(&box, QEvent::MouseMove, grab + QPoint(15, 10), Qt::NoButton, c.button);
    sendMouse(&box, QEvent::MouseMove, grab + QPoint(40, 25), Qt::NoButton, c.button);
    sendMouse(&box, QEvent::MouseButtonRelease, grab + QPoint(40, 25), c.button, Qt::NoButton);
    EXPECT_EQ(box.frameGeometry().topLeft() - start, c.expectedShift) << "button " << c.button;
  }
}

TEST_F(DialogsTest, LoadingDialogIsCentredOnFirstScreen) {
  LoadingDialog dialog;
  const QSize screen = QGuiApplication::screens().first()->size();
  EXPECT_EQ(dialog.size(), QSize(350, 300));
  // On a 1280x1024 screen this is (465, 362).
  EXPECT_EQ(dialog.pos(), QPoint((screen.width() - 350) / 2, (screen.height() - 300) / 2));
  EXPECT_EQ(dialog.windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
            Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));
  auto* gif = dialog.findChild<QLabel*>(QStringLiteral("lbl_gif"));
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->styleSheet(), QStringLiteral("image: url(:/images/loading.svg);"));
}
