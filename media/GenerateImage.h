#pragma once

#include <memory>

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QVideoFrame>

extern "C" {
#include <libavutil/frame.h>
}

class BCQmlRenderView;
class QQuickItem;
class QQuickPaintedItem;
class XImageView;

// Routes the device-test camera frames to the video item the QML chose ("cppGenerate").
// The items belong to QML, which may destroy them at any time; a destroyed item is never written.
// Frames reach the items on the main thread: one handed in from another thread is copied (the
// caller keeps and may reuse its own) and delivered there. Only the newest frame waits: a
// slow main thread drops frames instead of queueing them.
class GenerateImage : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // A null item or one of another type ends the process ("Fatal:").
  Q_INVOKABLE void setRenderView(QQuickItem* item);
  Q_INVOKABLE void setRenderImageView(QQuickPaintedItem* item);

  void renderVideo(QVideoFrame* frame);
  void renderVideo(AVFrame* frame);
  void renderVideo(QImage* image);

 private:
  struct AVFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
  };
  using AVFramePtr = std::unique_ptr<AVFrame, AVFrameFree>;

  bool onMainThread() const;
  // On the main thread the frame goes to the item at once; from another thread a copy waits
  // for the main thread, in place of any older one.
  template <typename Item, typename DeliverNow, typename CopyForLater>
  void route(const QPointer<Item>& item, DeliverNow deliverNow, CopyForLater copyForLater);
  // Main thread: hands the waiting frames to the chosen items.
  void deliverPending();
  void schedule();  // under mMutex

  QMutex mMutex;  // guards the items and the waiting frames
  QPointer<BCQmlRenderView> mRenderView;
  QPointer<XImageView> mImageView;
  QVideoFrame mPendingVideo;
  AVFramePtr mPendingAv;
  QImage mPendingImage;
  bool mDeliveryQueued = false;
};
