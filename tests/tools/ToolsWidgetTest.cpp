#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "Tools.h"
#include "Tools_QWidget.h"

// The dialogs and the QML lengths must scale alike: 1.0 on every screen, high density included.
TEST(ZoomFactor, OneOnEveryScreen) {
  for (int screen : {0, 1, 2, 7, -1}) EXPECT_EQ(Tools_QWidget::getInstance()->getZoomFactor(screen), 1.0) << screen;
  EXPECT_EQ(Tools::getInstance()->getZoomFactor(), 1.0);
  ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
  const QPoint inside = QGuiApplication::primaryScreen()->geometry().center();
  for (QPoint p : {inside, QPoint(-5000, -5000)}) EXPECT_EQ(Tools::getInstance()->getNowZoomFactor(p), 1.0);
}
