/*
 * Feeds decoded video frames and still pictures to the surface of a QML video output. FFmpeg
 * frames are copied into pooled memory, kept as the latest frame and announced by a signal, then
 * presented at once or through the window's pacer; ready-made Qt frames go by a second signal
 * straight to the surface. Both paths first claim mBusy, and a frame that arrives while it is
 * taken is dropped, not queued. mMutex guards the stored frame, format, sizes and pool, and is
 * released before signals are emitted or the surface presents.
 */
#include "BCQmlRenderView.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

#include <QDebug>
#include <QImage>
#include <QMutexLocker>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

#include "FirstView_p.h"
#include "FramePacer.h"

namespace {
const char* const kLoadingPicture = ":/images/kelvorin_video_loading.jpg";

// QImage and QSvgRenderer open resources by ":/" paths, not by qrc URLs. "qrc:/images/x.svg" loses
// its first 5 characters and becomes ":/images/x.svg"; an empty path falls back to the loading
// picture.
QString resourcePath(const QString& path) {
  if (path.isEmpty()) return QString::fromLatin1(kLoadingPicture);
  if (path.startsWith(QLatin1String("qrc:/"))) return QStringLiteral(":/") + path.mid(5);
  return path;
}
}  // namespace

QVideoFrame::PixelFormat ffmpegPixFmtQtFmt(int format) {
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: return QVideoFrame::Format_YUV420P;
    case AV_PIX_FMT_NV12: return QVideoFrame::Format_NV12;
    default: return QVideoFrame::Format_Invalid;
  }
}

// Shared by both video items: the loading picture or an SVG badge over it, at the given size.
QImage composeFirstView(const QString& path, int width, int height, int outWidth, int outHeight) {
  const QString file = resourcePath(path);
  // Without a badge size the file is the whole picture. An empty output size makes scaled() return
  // a null image, so callers must test the result.
  if (width <= 0 || height <= 0) {
    QImage picture(file);
    if (picture.isNull()) {
      qDebug() << "image null";
      return QImage();
    }
    return picture.scaled(outWidth, outHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  // The loading picture is a grey JPEG, which loads as a grey-scale image: painted on as it is,
  // the avatar would lose its colours.
  const QImage loading = QImage(QString::fromLatin1(kLoadingPicture)).convertToFormat(QImage::Format_RGB32);
  if (loading.isNull()) {
    qDebug() << "image null";
    return QImage();
  }
  // The badge starts as a shrunken copy of the loading picture, so transparent parts of the SVG
  // show that instead of uninitialised pixels.
  QImage badge = loading.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  {
    QPainter painter(&badge);
    QSvgRenderer svg(file);
    svg.render(&painter, QRectF(0, 0, width, height));
  }
  QImage background = loading.scaled(240, 180, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  {
    QPainter painter(&background);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Centres the badge on the 240x180 canvas: an 80x80 badge lands at (80, 50). A larger one gets
    // negative offsets and is cropped evenly at both sides.
    painter.drawImage((240 - width) / 2, (180 - height) / 2, badge);
  }
  return background.scaled(outWidth, outHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

namespace {
// A frame's bytes lent from the item's pool. The pool reuses a buffer only when no frame holds
// it any more, so a picture the video output is drawing is never written over.
class PooledVideoBuffer : public QAbstractVideoBuffer {
 public:
  PooledVideoBuffer(std::shared_ptr<QByteArray> bytes, int bytesPerLine)
      : QAbstractVideoBuffer(NoHandle), m_bytes(std::move(bytes)), m_bytesPerLine(bytesPerLine) {}
  MapMode mapMode() const override { return m_mode; }
  uchar* map(MapMode mode, int* numBytes, int* bytesPerLine) override {
    // One mapping at a time: a second map() fails until unmap() is called.
    if (m_mode != NotMapped || mode == NotMapped) return nullptr;
    m_mode = mode;
    if (numBytes) *numBytes = m_bytes->size();
    if (bytesPerLine) *bytesPerLine = m_bytesPerLine;
    return reinterpret_cast<uchar*>(m_bytes->data());
  }
  void unmap() override { m_mode = NotMapped; }

 private:
  // Shared ownership keeps the bytes alive for a frame that outlives the view or its pool.
  std::shared_ptr<QByteArray> m_bytes;
  int m_bytesPerLine;
  MapMode m_mode = NotMapped;
};
constexpr int kPoolSize = 4;
}  // namespace

// Looks for an idle buffer of the exact size, and on a miss drops idle buffers of other sizes
// before allocating. After a change from 640x480 (460800 bytes) to 320x240 (115200), old buffers
// still held by frames stay until a later miss. The returned copy raises the count to 2 under the
// lock, so the same buffer cannot be handed out twice.
std::shared_ptr<QByteArray> BCQmlRenderView::takeBuffer(int size) {
  QMutexLocker lock(&mMutex);
  // Only the pool holds a buffer whose count is 1: no frame refers to it any more.
  for (const auto& b : mPool)
    if (b.use_count() == 1 && b->size() == size) return b;
  mPool.erase(std::remove_if(mPool.begin(), mPool.end(),
                             [size](const std::shared_ptr<QByteArray>& b) { return b.use_count() == 1 && b->size() != size; }),
              mPool.end());
  auto fresh = std::make_shared<QByteArray>(size, Qt::Uninitialized);
  // With the pool full, the buffer is still returned but not kept; it is freed with its last
  // frame.
  if (mPool.size() < kPoolSize) mPool.push_back(fresh);
  return fresh;
}

int BCQmlRenderView::pooledBuffers() const {
  QMutexLocker lock(&mMutex);
  return static_cast<int>(mPool.size());
}

BCQmlRenderView::BCQmlRenderView(QQuickItem* parent) : QQuickItem(parent) {
  mRenderConn = connect(this, &BCQmlRenderView::renderFrame, this, &BCQmlRenderView::onRenderFrame);
  mContentConn =
      connect(this, &BCQmlRenderView::newVideoContentReceived, this, &BCQmlRenderView::onNewVideoContentReceived);
  mWindowConn = connect(this, &QQuickItem::windowChanged, this, &BCQmlRenderView::handleWindowChanged);
}

BCQmlRenderView::~BCQmlRenderView() {
  if (mPacer) mPacer->forget(this);
  // Must come before the disconnects: the loading picture reaches the surface through
  // mContentConn.
  cleanup();
  disconnect(mRenderConn);
  disconnect(mContentConn);
  disconnect(mWindowConn);
  disconnect(mInvalidatedConn);
}

// A true result is a claim the caller must give back, through end() or by clearing mBusy under the
// lock; otherwise later frames are all dropped.
bool BCQmlRenderView::tryBegin() {
  // A writer or presenter holding the lock means busy too: drop rather than wait.
  if (!mMutex.tryLock()) return false;
  const bool wasBusy = mBusy;
  mBusy = true;
  mMutex.unlock();
  return !wasBusy;
}

void BCQmlRenderView::end() {
  QMutexLocker lock(&mMutex);
  mBusy = false;
}

int BCQmlRenderView::frameWidth() const {
  QMutexLocker lock(&mMutex);
  return mFrameWidth;
}

int BCQmlRenderView::frameHeight() const {
  QMutexLocker lock(&mMutex);
  return mFrameHeight;
}

QVideoSurfaceFormat BCQmlRenderView::format() const {
  QMutexLocker lock(&mMutex);
  return mFormat;
}

void BCQmlRenderView::updateRotation(int rotation) {
  if (rotation == mRotation) return;
  mRotation = rotation;
  emit setRotate(rotation);
}

// True means the frame was stored and announced, not that it was shown. Every early return after
// tryBegin() has to call end().
bool BCQmlRenderView::deliverFrame(AVFrame* frame, int rotation, bool mirror) {
  Q_UNUSED(mirror);
  if (!frame) return false;
  if (!tryBegin()) return false;
  updateRotation(rotation);
  const int w = frame->width;
  const int h = frame->height;
  QVideoFrame::PixelFormat pixelFormat;
  {
    QMutexLocker lock(&mMutex);
    if (!mFormat.isValid()) mFormat = QVideoSurfaceFormat(QSize(w, h), ffmpegPixFmtQtFmt(frame->format));
    pixelFormat = mFormat.pixelFormat();
    if (w != 0 && h != 0 && (w != mFrameWidth || h != mFrameHeight)) {
      mFrameWidth = w;
      mFrameHeight = h;
    }
  }
  // The buffer is laid out as YUV420P; anything else would be mislabelled or overrun.
  const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(frame->format), w, h, 1);
  // The label comes from mFormat, which may have been set before this frame, so the frame's own
  // format is tested as well. NV12, for example, maps to a valid Qt format but is refused here.
  if (pixelFormat == QVideoFrame::Format_Invalid || frame->format != AV_PIX_FMT_YUV420P || size <= 0) {
    end();
    return false;
  }
  QVideoFrame next(new PooledVideoBuffer(takeBuffer(size), w), QSize(w, h), pixelFormat);
  if (!next.map(QAbstractVideoBuffer::WriteOnly)) {
    end();
    return false;
  }
  // Drops the decoder's row padding: a 640-pixel luma row with a linesize of 704 is stored as 640
  // bytes. The pixels are now the view's own, so the caller may reuse the AVFrame after the call.
  const int copied = av_image_copy_to_buffer(next.bits(), next.mappedBytes(), frame->data, frame->linesize,
                                             AV_PIX_FMT_YUV420P, w, h, 1);
  // Left mapped for writing, the buffer would refuse the surface's own map().
  next.unmap();
  if (copied < 0) {
    end();
    return false;
  }
  next.setStartTime(0);
  {
    QMutexLocker lock(&mMutex);
    mFrame = next;
    // Cleared before the signal, because a directly called presentLatest() returns without drawing
    // while mBusy is set.
    mBusy = false;
  }
  emit renderFrame();
  return true;
}

// Leaves mFrame and mFormat alone and records just the size. The frame travels by value in the
// signal, so the claim can end before it is emitted.
bool BCQmlRenderView::deliverFrame(QVideoFrame* frame, int rotation, bool mirror) {
  Q_UNUSED(mirror);
  if (!frame) return false;
  if (!tryBegin()) return false;
  updateRotation(rotation);
  {
    QMutexLocker lock(&mMutex);
    const int w = frame->width();
    const int h = frame->height();
    if (w != 0 && h != 0 && (w != mFrameWidth || h != mFrameHeight)) {
      mFrameWidth = w;
      mFrameHeight = h;
    }
    mBusy = false;
  }
  emit newVideoContentReceived(*frame);
  return true;
}

void BCQmlRenderView::onRenderFrame() {
  if (mPacer)
    mPacer->frameReady(this);
  else
    presentLatest();
}

// Takes the frame and surface under the lock but presents outside it, with mBusy holding off new
// deliveries meanwhile. If a delivery is under way it simply returns, as that delivery announces
// its own frame if it succeeds.
void BCQmlRenderView::presentLatest() {
  QVideoFrame frame;
  QAbstractVideoSurface* surface = nullptr;
  {
    QMutexLocker lock(&mMutex);
    if (mBusy) return;
    mBusy = true;
    frame = mFrame;
    surface = mSurface.data();
  }
  if (surface && frame.isValid()) surface->present(frame);
  end();
}

void BCQmlRenderView::onNewVideoContentReceived(QVideoFrame frame) {
  if (QAbstractVideoSurface* surface = mSurface.data()) surface->present(frame);
}

void BCQmlRenderView::setVideoSurface(QAbstractVideoSurface* surface) {
  if (mSurface && mSurface != surface && mSurface->isActive()) mSurface->stop();
  mSurface = surface;
  const QVideoSurfaceFormat current = format();
  // Without a valid format the surface is not started here; setFormat() starts it later.
  if (surface && current.isValid()) {
    const QVideoSurfaceFormat nearest = surface->nearestFormat(current);
    {
      QMutexLocker lock(&mMutex);
      mFormat = nearest;
    }
    surface->start(nearest);
  }
}

// An active surface is stopped before it restarts in the nearest format it supports. With no
// surface, the requested format is stored and setVideoSurface() negotiates it later.
void BCQmlRenderView::setFormat(int width, int height, QVideoFrame::PixelFormat pixelFormat) {
  QVideoSurfaceFormat next(QSize(width, height), pixelFormat);
  if (QAbstractVideoSurface* surface = mSurface.data()) {
    if (surface->isActive()) surface->stop();
    next = surface->nearestFormat(next);
    surface->start(next);
  }
  QMutexLocker lock(&mMutex);
  mFormat = next;
}

void BCQmlRenderView::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) {
  // A pure move must not restart the surface.
  if (newGeometry.width() != oldGeometry.width() || newGeometry.height() != oldGeometry.height()) {
    const int w = static_cast<int>(newGeometry.width());
    const int h = static_cast<int>(newGeometry.height());
    setFormat(w, h, QVideoFrame::Format_YUV420P);
    emit viewSizeChanged(w, h);
  }
  QQuickItem::geometryChanged(newGeometry, oldGeometry);
}

void BCQmlRenderView::handleWindowChanged(QQuickWindow* win) {
  if (mPacer) mPacer->forget(this);
  mPacer = FramePacer::of(win);
  if (!win) return;
  disconnect(mInvalidatedConn);
  // A direct connection runs cleanup() in the emitting thread, which is the render thread under a
  // threaded render loop. The picture's own signal is then queued to the item's thread.
  mInvalidatedConn = connect(win, &QQuickWindow::sceneGraphInvalidated, this, &BCQmlRenderView::cleanup,
                             Qt::DirectConnection);
}

void BCQmlRenderView::cleanup() { flushFirstView(QString(), 0, 0); }

// Stretches the picture to the last recorded frame size, so delivering it leaves that size
// unchanged. It resets the rotation to 0, and like any frame it is dropped if the view is busy.
void BCQmlRenderView::flushFirstView(QString path, int width, int height) {
  const int outW = frameWidth();
  const int outH = frameHeight();
  qDebug().nospace() << "w:" << outW << ",h:" << outH;
  const QImage picture = composeFirstView(path, width, height, outW, outH);
  if (picture.isNull()) return;
  QVideoFrame frame(picture);
  deliverFrame(&frame, 0, false);
}
