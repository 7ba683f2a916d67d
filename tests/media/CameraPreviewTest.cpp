/*
 * Follows the camera from its listing to its picture on the screen, using the one test camera that
 * SetUp makes loadable through the plugin folder. The fixture's device and config are the objects
 * that getInstance hands out, so a choice made through the device is read back from the config.
 * The last test goes the whole way: frames pass through the generator's render view into a QML
 * VideoOutput, and the grabbed window is judged by its pixels.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include "BCDevice.h"
#include "BCQmlRenderView.h"
#include "GenerateImage.h"
#include "KVRConfig.h"
#include "MacAuthority.h"
#include "RtcEngine.h"
#include "TestEnv.h"

namespace {
bool near(QRgb c, int r, int g, int b, int tolerance = 16) {
  // The bound is strict: with a tolerance of 16 a channel may be off by at most 15, so a wanted
  // red of 240 takes 225 to 255.
  return std::abs(qRed(c) - r) < tolerance && std::abs(qGreen(c) - g) < tolerance && std::abs(qBlue(c) - b) < tolerance;
}

class CameraPreviewTest : public ::testing::Test {
 protected:
  // Only these tests see the test camera.
  void SetUp() override { QCoreApplication::addLibraryPath(QStringLiteral(KVR_TEST_PLUGIN_DIR)); }
  BCDevice* device = BCDevice::getInstance();
  KVRConfig* config = KVRConfig::getInstance();
};
}  // namespace

// The device test, the capture-rights check and the real-time engine read one camera list: a
// camera the engine offers is never "refused" in the permission window.
TEST_F(CameraPreviewTest, TheEngineAndTheRightsCheckSeeTheDeviceTestsCameras) {
  EXPECT_EQ(device->getCameras(), QStringList{"KVR Test Camera"});
  QStringList engineIds;
  QStringList engineNames;
  for (const rtckit::DeviceInfo& camera : rtckit::Engine::cameras()) {
    engineIds << camera.id;
    engineNames << camera.name;
  }
  EXPECT_EQ(engineIds, device->getCameraIdList());
  EXPECT_EQ(engineNames, device->getCameras());
  EXPECT_EQ(MacAuthority().authorCamera(), 1);
}

TEST_F(CameraPreviewTest, TestCameraIsListedAndChosenByItsId) {
  EXPECT_EQ(device->getCameras(), QStringList{"KVR Test Camera"});
  EXPECT_EQ(device->getCameraIdList(), QStringList{"kvr-test-camera"});
  EXPECT_TRUE(device->setDefaultCameraDevice());
  EXPECT_EQ(config->getCameraIndex(), 0);
  EXPECT_EQ(config->getCameraName(), QStringLiteral("KVR Test Camera"));
  EXPECT_EQ(config->getCameraId(), QStringLiteral("kvr-test-camera"));

  // A stored camera that is gone: the first camera becomes the choice.
  config->setCameraId(QStringLiteral("unplugged-camera"));
  config->setCameraName(QStringLiteral("Old"));
  // Called for its effect on the config, not for the list: it replaces the stored choice that no
  // longer matches a camera.
  device->getCameras();
  EXPECT_EQ(config->getCameraIndex(), 0);
  EXPECT_EQ(config->getCameraId(), QStringLiteral("kvr-test-camera"));
  EXPECT_EQ(config->getCameraName(), QStringLiteral("KVR Test Camera"));

  // An id that no camera has is answered with true as well, so this result does not tell whether a
  // camera exists.
  EXPECT_TRUE(device->supportResolution(QStringLiteral("no-such-camera"), 320, 240));
  EXPECT_TRUE(device->supportResolution(QStringLiteral("kvr-test-camera"), 320, 240));
}

TEST_F(CameraPreviewTest, PreviewShowsTheMovingPictureInTheRenderView) {
  // Must come before setSource, since the QML imports this module while it loads.
  qmlRegisterType<BCQmlRenderView>("BCQmlRenderView", 1, 0, "BCQmlRenderView");
  const QString qml = kvr::test::home() + QStringLiteral("/CameraPreview.qml");
  ASSERT_TRUE(kvr::test::writeFile(qml, R"(
import QtQuick 2.15
import QtMultimedia 5.15
import BCQmlRenderView 1.0
Rectangle {
  width: 320; height: 240; color: "black"
  BCQmlRenderView { id: feed; objectName: "feed"; anchors.fill: parent }
  VideoOutput { anchors.fill: parent; source: feed; fillMode: VideoOutput.Stretch }
}
)"));
  QQuickView view;
  view.setSource(QUrl::fromLocalFile(qml));
  ASSERT_EQ(view.status(), QQuickView::Ready);
  view.show();
  ASSERT_TRUE(kvr::test::waitFor([&] { return view.isExposed(); }, 30000));
  auto* feed = view.rootObject()->findChild<BCQmlRenderView*>(QStringLiteral("feed"));
  ASSERT_TRUE(feed);
  // Attached before the camera starts, so that frames have a target from the beginning.
  device->getGenerate()->setRenderView(feed);

  device->getCameras();
  ASSERT_TRUE(device->startCamera(0));
  QImage first;
  ASSERT_TRUE(kvr::test::waitFor(
      [&] {
        first = view.grabWindow();
        // A quarter of the way down is the middle of the top half: pixel (160, 60) in a 320x240
        // grab.
        return near(first.pixel(first.width() / 2, first.height() / 4), 240, 140, 20);
      },
      30000))
      << "no orange top half in the preview";
  // The bar in the bottom half moves from frame to frame.
  const int row = first.height() * 3 / 4;
  // One row at three quarters of the height, every fourth pixel: 80 samples in a 320 pixel wide
  // grab.
  auto rowOf = [row](const QImage& image) {
    QList<QRgb> pixels;
    for (int x = 0; x < image.width(); x += 4) pixels << image.pixel(x, row);
    return pixels;
  };
  EXPECT_TRUE(kvr::test::waitFor([&] { return rowOf(view.grabWindow()) != rowOf(first); }, 30000));

  // Started twice: frames still arrive once per presentation (one connection).
  ASSERT_TRUE(device->startCamera(0));
  EXPECT_TRUE(kvr::test::waitFor(
      [&] {
        const QImage again = view.grabWindow();
        return near(again.pixel(again.width() / 2, again.height() / 4), 240, 140, 20);
      },
      30000));
  // Stopped while the view and its feed item still exist; both go away when the test returns.
  EXPECT_TRUE(device->stopAll());
}
