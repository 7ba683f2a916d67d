/*
 * Both tests push a solid-colour YUV frame into a view through deliverFrame, then poll window
 * grabs until sampled pixels match the colour that went in. Matching allows a small error per
 * channel, since the colour goes from RGB to YUV and back. The first test goes through a QML scene
 * and a video surface, the second through an image drawn by an item placed directly in a window.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "BCQmlRenderView.h"
#include "FormatConvert.h"
#include "KVRConfig.h"
#include "XImageView.h"
#include "MediaTestUtil.h"
#include "TestEnv.h"

using namespace kvr::mediatest;

// A VideoOutput whose source is the render view shows the delivered frame on screen.
TEST(VideoOutputTest, ShowsSolidFrameInWindowGrab) {
  // The type has to be registered before setSource, or the import in the QML below would not
  // resolve.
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
  // findChild matches objectName, not the QML id, which is why the scene sets both.
  auto* feed = view.rootObject()->findChild<BCQmlRenderView*>(QStringLiteral("feed"));
  ASSERT_TRUE(feed);
  ASSERT_TRUE(feed->videoSurface()) << "VideoOutput hands its surface to the source";

  // Green 200 is far from the black background, so an empty output cannot pass the tolerance of
  // 12.
  const int r = 30, g = 200, b = 60;
  FramePtr frame = makeSolidYuv(320, 240, rgbToYuv(r, g, b));
  QRgb seen = 0;
  const bool shown = kvr::test::waitFor(
      [&] {
        // Delivered again on each poll, so the check does not hang on a single delivery being
        // presented.
        feed->deliverFrame(frame.get(), 0, false);
        const QImage grab = view.grabWindow();
        seen = grab.pixel(grab.width() / 2, grab.height() / 2);
        return std::abs(qRed(seen) - r) < 12 && std::abs(qGreen(seen) - g) < 12 && std::abs(qBlue(seen) - b) < 12;
      },
      30000);
  EXPECT_TRUE(shown) << "centre pixel " << qRed(seen) << "," << qGreen(seen) << "," << qBlue(seen);
}

// The render setting "SOFT" on a software scene graph: a kit's picture, converted as the kits do,
// shows in the tile at the tile's size, and a newer one replaces it.
TEST(XImageViewTest, SoftwareSceneGraphShowsEachNewPictureInTheTile) {
  // Qt accepts a backend choice only before the first QQuickWindow is constructed, so this
  // precedes `window`.
  QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
  KVRConfig::getInstance()->setQMLRender("SOFT");
  QQuickWindow window;
  window.resize(240, 200);
  window.setColor(Qt::white);
  XImageView tile;
  tile.setParentItem(window.contentItem());
  tile.setPosition(QPointF(10, 20));
  tile.setSize(QSizeF(120, 110));
  tile.setWidth(120);
  tile.setHeight(110);
  window.show();
  ASSERT_TRUE(kvr::test::waitFor([&] { return window.isExposed(); }, 10000));
  // Red and blue differ by 180 between the two colours, so a leftover first picture cannot pass as
  // the second.
  const struct {
    int r, g, b;
  } colours[] = {{220, 40, 40}, {40, 60, 220}};
  for (const auto& c : colours) {
    FramePtr frame = makeSolidYuv(320, 240, rgbToYuv(c.r, c.g, c.b));
    ASSERT_TRUE(tile.deliverFrame(FormatConvert::convertToImage(frame.get()), 0, false));
    QImage shot;
    auto shows = [&](QPoint p) {
      const QRgb px = shot.pixel(p);
      return qAbs(qRed(px) - c.r) < 16 && qAbs(qGreen(px) - c.g) < 16 && qAbs(qBlue(px) - c.b) < 16;
    };
    EXPECT_TRUE(kvr::test::waitFor(
        [&] {
          shot = window.grabWindow();
          // The tile covers x 10 to 129 and y 20 to 129; these points are near two opposite
          // corners and at the centre.
          return shows(QPoint(11, 21)) && shows(QPoint(70, 75)) && shows(QPoint(128, 128));
        },
        10000))
        << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(shot.pixel(5, 5), qRgb(255, 255, 255)) << "outside the tile";
    EXPECT_EQ(shot.pixel(140, 140), qRgb(255, 255, 255)) << "outside the tile";
  }
}
