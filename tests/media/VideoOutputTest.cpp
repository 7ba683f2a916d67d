#include <gtest/gtest.h>

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include "BCQmlRenderView.h"
#include "MediaTestUtil.h"
#include "TestEnv.h"

using namespace kvr::mediatest;

// A VideoOutput whose source is the render view shows the delivered frame on screen.
TEST(VideoOutputTest, ShowsSolidFrameInWindowGrab) {
  qmlRegisterType<BCQmlRenderView>("BCQmlRenderView", 1, 0, "BCQmlRenderView");
  const QString qml = kvr::test::home() + QStringLiteral("/VideoOutputTest.qml");
  ASSERT_TRUE(kvr::test::writeFile(qml, R"(
import QtQuick 2.15
import QtMultimedia 5.15
import BCQmlRenderView 1.0
Rectangle {
  width: 320; height: 240; color: "black"
  BCQmlRenderView { id: feed; objectName: "feed"; width: 320; height: 240 }
  VideoOutput { anchors.fill: parent; source: feed; fillMode: VideoOutput.Stretch }
}
)"));
  QQuickView view;
  view.setSource(QUrl::fromLocalFile(qml));
  ASSERT_EQ(view.status(), QQuickView::Ready);
  bool swapped = false;
  QObject::connect(&view, &QQuickWindow::frameSwapped, [&] { swapped = true; });
  view.show();
  ASSERT_TRUE(kvr::test::waitFor([&] { return view.isExposed() && swapped; }, 30000));
  auto* feed = view.rootObject()->findChild<BCQmlRenderView*>(QStringLiteral("feed"));
  ASSERT_TRUE(feed);
  ASSERT_TRUE(feed->videoSurface()) << "VideoOutput hands its surface to the source";

  const int r = 30, g = 200, b = 60;
  FramePtr frame = makeSolidYuv(320, 240, rgbToYuv(r, g, b));
  QRgb seen = 0;
  const bool shown = kvr::test::waitFor(
      [&] {
        feed->deliverFrame(frame.get(), 0, false);
        const QImage grab = view.grabWindow();
        seen = grab.pixel(grab.width() / 2, grab.height() / 2);
        return std::abs(qRed(seen) - r) < 12 && std::abs(qGreen(seen) - g) < 12 && std::abs(qBlue(seen) - b) < 12;
      },
      30000);
  EXPECT_TRUE(shown) << "centre pixel " << qRed(seen) << "," << qGreen(seen) << "," << qBlue(seen);
}
