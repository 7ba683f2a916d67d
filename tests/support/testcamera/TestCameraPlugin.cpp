// A Qt media service plugin for tests: one camera, "kvr-test-camera", whose viewfinder shows a
// moving test picture at 15 frames per second: the top half a fixed orange, the bottom half dark
// blue with a white bar sweeping across. Loaded only where a test puts this folder's parent on
// the plugin path.
#include <QAbstractVideoSurface>
#include <QCamera>
#include <QCameraControl>
#include <QCameraInfoControl>
#include <QMediaService>
#include <QMediaServiceProviderPlugin>
#include <QPointer>
#include <QTimer>
#include <QVideoDeviceSelectorControl>
#include <QVideoRendererControl>
#include <QVideoSurfaceFormat>

namespace {
const QString kDevice = QStringLiteral("kvr-test-camera");
const QString kDescription = QStringLiteral("KVR Test Camera");
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Keeps the surface that frames go to and draws nothing itself. TestCameraControl asks surface()
// again on each tick, so a surface swapped in here gets its first frame on the next tick without
// any signal.
class TestRenderer : public QVideoRendererControl {
  Q_OBJECT
 public:
  explicit TestRenderer(QObject* parent) : QVideoRendererControl(parent) {}
  QAbstractVideoSurface* surface() const override { return mSurface; }
  void setSurface(QAbstractVideoSurface* surface) override {
    // The outgoing surface is stopped while it can still be reached. Setting the same surface
    // again also stops it, and the next tick of a running camera restarts it because present()
    // starts inactive surfaces.
    if (mSurface && mSurface->isActive()) mSurface->stop();
    mSurface = surface;
  }

 private:
  // The surface is not owned here. QPointer turns null when the surface is destroyed, which
  // present() and setState() both check for.
  QPointer<QAbstractVideoSurface> mSurface;
};

class TestCameraControl : public QCameraControl {
  Q_OBJECT
 public:
  TestCameraControl(TestRenderer* renderer, QObject* parent) : QCameraControl(parent), mRenderer(renderer) {
    // 1000 / 15 = 66.7, cut to 66 ms per frame.
    mTimer.setInterval(66);
    connect(&mTimer, &QTimer::timeout, this, &TestCameraControl::present);
  }
  QCamera::State state() const override { return mState; }
  void setState(QCamera::State state) override {
    if (state == mState) return;
    // Stored before the signals go out, so a slot that calls state() or status() already sees the
    // new value. statusChanged is emitted before stateChanged in both branches.
    mState = state;
    if (state == QCamera::ActiveState) {
      mTimer.start();
      emit statusChanged(QCamera::ActiveStatus);
    } else {
      // The timer stops before the surface does. A later tick would find the surface inactive and
      // start it again.
      mTimer.stop();
      if (QAbstractVideoSurface* s = mRenderer->surface())
        if (s->isActive()) s->stop();
      emit statusChanged(state == QCamera::LoadedState ? QCamera::LoadedStatus : QCamera::UnloadedStatus);
    }
    emit stateChanged(state);
  }
  QCamera::Status status() const override {
    // Derived from mState rather than stored, with no starting or stopping phases in between.
    // setState() emits the same mapping, so change the two together.
    return mState == QCamera::ActiveState   ? QCamera::ActiveStatus
           : mState == QCamera::LoadedState ? QCamera::LoadedStatus
                                            : QCamera::UnloadedStatus;
  }
  QCamera::CaptureModes captureMode() const override { return QCamera::CaptureViewfinder; }
  void setCaptureMode(QCamera::CaptureModes) override {}
  bool isCaptureModeSupported(QCamera::CaptureModes mode) const override {
    return mode == QCamera::CaptureViewfinder;
  }
  bool canChangeProperty(PropertyChangeType, QCamera::Status) const override { return true; }

 private:
  // Runs on each timer tick: picks a format, starts the surface if needed, paints one frame and
  // hands it over. Any early return just skips this tick, and the next one tries again from the
  // beginning, so a surface that arrives late still gets its picture.
  void present() {
    QAbstractVideoSurface* surface = mRenderer->surface();
    if (!surface) return;
    const QList<QVideoFrame::PixelFormat> formats = surface->supportedPixelFormats();
    const QVideoFrame::PixelFormat format =
        formats.contains(QVideoFrame::Format_BGRA32) ? QVideoFrame::Format_BGRA32 : QVideoFrame::Format_ARGB32;
    // The surface is started here and not in setState(), since it may be set or replaced after the
    // camera has become active.
    if (!surface->isActive() && !surface->start(QVideoSurfaceFormat(QSize(kWidth, kHeight), format))) return;
    // Four bytes per pixel without padding: 320 * 4 = 1280 bytes per line, 307200 per frame. The
    // offset of p below relies on this line length.
    QVideoFrame frame(kWidth * kHeight * 4, QSize(kWidth, kHeight), kWidth * 4, format);
    if (!frame.map(QAbstractVideoBuffer::WriteOnly)) return;
    uchar* bits = frame.bits();
    // The left edge moves 8 pixels per frame and wraps after 40 frames, about 2.6 seconds. At tick
    // 39 it is 312, so just columns 312 to 319 of the 16-pixel bar are visible; at tick 40 it is 0
    // again.
    const int bar = (mTick * 8) % kWidth;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        int r = 240, g = 140, b = 20;  // orange
        if (y >= kHeight / 2) {
          const bool onBar = x >= bar && x < bar + 16;
          r = onBar ? 255 : 20;
          g = onBar ? 255 : 30;
          b = onBar ? 255 : 120;
        }
        // For example x = 2, y = 1 gives 1280 + 8 = byte 1288.
        uchar* p = bits + y * kWidth * 4 + x * 4;
        // Qt names these formats after the 32-bit value, so in little-endian memory the bytes run
        // the other way round: BGRA32 begins with alpha and ARGB32 with blue.
        if (format == QVideoFrame::Format_BGRA32) {  // bytes A R G B
          p[0] = 255, p[1] = uchar(r), p[2] = uchar(g), p[3] = uchar(b);
        } else {  // bytes B G R A
          p[0] = uchar(b), p[1] = uchar(g), p[2] = uchar(r), p[3] = 255;
        }
      }
    }
    // The write mapping has to end before the frame is handed on, so that the surface can map it
    // for reading.
    frame.unmap();
    // Counts painted frames, not timer ticks: while there is no surface the bar stands still.
    ++mTick;
    surface->present(frame);
  }

  TestRenderer* mRenderer;
  QCamera::State mState = QCamera::UnloadedState;
  QTimer mTimer;
  int mTick = 0;
};

class TestCameraInfo : public QCameraInfoControl {
  Q_OBJECT
 public:
  explicit TestCameraInfo(QObject* parent) : QCameraInfoControl(parent) {}
  QCamera::Position cameraPosition(const QString&) const override { return QCamera::FrontFace; }
  int cameraOrientation(const QString&) const override { return 0; }
};

// QCamera opens a named camera only through a device selector.
class TestDeviceSelector : public QVideoDeviceSelectorControl {
  Q_OBJECT
 public:
  explicit TestDeviceSelector(QObject* parent) : QVideoDeviceSelectorControl(parent) {}
  int deviceCount() const override { return 1; }
  QString deviceName(int index) const override { return index == 0 ? kDevice : QString(); }
  QString deviceDescription(int index) const override { return index == 0 ? kDescription : QString(); }
  int defaultDevice() const override { return 0; }
  int selectedDevice() const override { return 0; }
  void setSelectedDevice(int) override {}
};

// Owns the four controls as child objects, so deleting the service frees them. The renderer is
// made first because the camera control takes it in its constructor.
class TestCameraService : public QMediaService {
  Q_OBJECT
 public:
  explicit TestCameraService(QObject* parent = nullptr) : QMediaService(parent) {
    mRenderer = new TestRenderer(this);
    mControl = new TestCameraControl(mRenderer, this);
    mInfo = new TestCameraInfo(this);
    mSelector = new TestDeviceSelector(this);
  }
  // Matches by interface id and hands out the same instance on each request. A null result tells
  // the caller that the control is not supported.
  QMediaControl* requestControl(const char* name) override {
    if (qstrcmp(name, QCameraControl_iid) == 0) return mControl;
    if (qstrcmp(name, QVideoRendererControl_iid) == 0) return mRenderer;
    if (qstrcmp(name, QCameraInfoControl_iid) == 0) return mInfo;
    if (qstrcmp(name, QVideoDeviceSelectorControl_iid) == 0) return mSelector;
    return nullptr;
  }
  // Nothing is deleted, since the controls live as long as the service and may be requested again.
  // Dropping the surface stops it and makes further ticks of present() return early.
  void releaseControl(QMediaControl* control) override {
    if (control == mRenderer) mRenderer->setSurface(nullptr);
  }

 private:
  TestRenderer* mRenderer;
  TestCameraControl* mControl;
  TestCameraInfo* mInfo;
  TestDeviceSelector* mSelector;
};
}  // namespace

// Entry point that Qt loads: it lists the camera and creates its service on request. Name,
// description, position and orientation are answered here without a service and again by the
// service's own controls, so both places must agree; the name and description share the constants
// above.
class TestCameraPlugin : public QMediaServiceProviderPlugin,
                         public QMediaServiceSupportedDevicesInterface,
                         public QMediaServiceDefaultDeviceInterface,
                         public QMediaServiceCameraInfoInterface {
  Q_OBJECT
  Q_INTERFACES(QMediaServiceSupportedDevicesInterface)
  Q_INTERFACES(QMediaServiceDefaultDeviceInterface)
  Q_INTERFACES(QMediaServiceCameraInfoInterface)
  Q_PLUGIN_METADATA(IID "org.qt-project.qt.mediaserviceproviderfactory/5.0" FILE "testcamera.json")
 public:
  // Each call for the camera key makes a new service without a parent. The caller gives it back
  // through release(), which deletes it.
  QMediaService* create(const QString& key) override {
    return key == QLatin1String(Q_MEDIASERVICE_CAMERA) ? new TestCameraService : nullptr;
  }
  void release(QMediaService* service) override { delete service; }
  QByteArray defaultDevice(const QByteArray& service) const override {
    return service == Q_MEDIASERVICE_CAMERA ? kDevice.toUtf8() : QByteArray();
  }
  QList<QByteArray> devices(const QByteArray& service) const override {
    return service == Q_MEDIASERVICE_CAMERA ? QList<QByteArray>{kDevice.toUtf8()} : QList<QByteArray>{};
  }
  QString deviceDescription(const QByteArray& service, const QByteArray& device) override {
    // The condition covers both comparisons, so a known device under another service also gets an
    // empty text.
    return service == Q_MEDIASERVICE_CAMERA && device == kDevice.toUtf8() ? kDescription : QString();
  }
  QCamera::Position cameraPosition(const QByteArray&) const override { return QCamera::FrontFace; }
  int cameraOrientation(const QByteArray&) const override { return 0; }
};

#include "TestCameraPlugin.moc"
