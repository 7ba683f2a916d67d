#pragma once

#include <memory>
#include <vector>

#include <QAbstractVideoSurface>
#include <QMutex>
#include <QPointer>
#include <QQuickItem>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>

extern "C" {
#include <libavutil/frame.h>
}

class FramePacer;
class QQuickWindow;

// Qt pixel format of an FFmpeg one: YUV420P (and YUVJ420P) and NV12, else invalid.
QVideoFrame::PixelFormat ffmpegPixFmtQtFmt(int format);

// Feeds the surface of a QtMultimedia VideoOutput whose source is this item. Frames come from
// kit threads and are presented on the item's thread; a frame that finds the item busy is
// dropped, never queued.
class BCQmlRenderView : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QAbstractVideoSurface* videoSurface READ videoSurface WRITE setVideoSurface)
 public:
  explicit BCQmlRenderView(QQuickItem* parent = nullptr);
  ~BCQmlRenderView() override;

  QAbstractVideoSurface* videoSurface() const { return mSurface.data(); }
  void setVideoSurface(QAbstractVideoSurface* surface);

  // Copies a YUV420P frame (the caller keeps it). False when the frame was dropped.
  bool deliverFrame(AVFrame* frame, int rotation, bool mirror);
  bool deliverFrame(QVideoFrame* frame, int rotation, bool mirror);

  Q_INVOKABLE void flushFirstView(QString path = QString(), int width = 0, int height = 0);

  // Frame buffers kept for reuse (tests).
  int pooledBuffers() const;

  int frameWidth() const;
  int frameHeight() const;
  QVideoSurfaceFormat format() const;

  // Presents the last written frame on the surface (the window's pacer calls it).
  void presentLatest();

 signals:
  void setRotate(int rotation);
  void setMirror(bool mirror);
  void viewSizeChanged(int width, int height);
  void newVideoContentReceived(QVideoFrame frame);
  void renderFrame();

 public slots:
  void handleWindowChanged(QQuickWindow* win);
  void cleanup();
  void onNewVideoContentReceived(QVideoFrame frame);
  void onRenderFrame();

 protected:
  void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 private:
  bool tryBegin();
  void updateRotation(int rotation);
  void end();
  void setFormat(int width, int height, QVideoFrame::PixelFormat pixelFormat);
  std::shared_ptr<QByteArray> takeBuffer(int size);

  mutable QMutex mMutex;
  bool mBusy = false;
  int mRotation = 0;
  // The VideoOutput owns the surface and may go first.
  QPointer<QAbstractVideoSurface> mSurface;
  QVideoSurfaceFormat mFormat;
  // The last written frame. Each delivery writes a buffer no frame holds any more, so the one
  // the video output may still read is never rewritten.
  QVideoFrame mFrame;
  std::vector<std::shared_ptr<QByteArray>> mPool;
  int mFrameWidth = 240;
  int mFrameHeight = 180;
  QMetaObject::Connection mRenderConn;
  QMetaObject::Connection mContentConn;
  QMetaObject::Connection mWindowConn;
  QMetaObject::Connection mInvalidatedConn;
  // Gathers the frames of the window's video items into shared redraws; null outside a window.
  QPointer<FramePacer> mPacer;
};
