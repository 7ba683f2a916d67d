/*
 * Passes camera frames in three formats to QML items through route, which picks the path by
 * thread. On the object's own thread the item gets the frame directly; from elsewhere a deep copy
 * goes into the slot for its type and a queued call to deliverPending is posted. deliverPending
 * empties the three slots together, so a frame that arrives before it runs replaces the older one
 * of the same type.
 */
#include "GenerateImage.h"

#include <cstring>
#include <functional>

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

#include "BCQmlRenderView.h"
#include "ExitHooks.h"
#include "XImageView.h"

namespace {
// A frame with buffers of its own, whatever the source's buffers become.
AVFrame* deepCopy(const AVFrame* src) {
  AVFrame* dst = av_frame_alloc();
  if (!dst) return nullptr;
  dst->format = src->format;
  dst->width = src->width;
  dst->height = src->height;
  // Format and size must be set before av_frame_get_buffer, which derives the plane sizes from
  // them; av_frame_copy then moves only pixels, so timestamps and colour data need
  // av_frame_copy_props.
  if (av_frame_get_buffer(dst, 0) < 0 || av_frame_copy(dst, src) < 0 || av_frame_copy_props(dst, src) < 0) {
    av_frame_free(&dst);
    return nullptr;
  }
  return dst;
}

// A memory frame with the same pixels: the camera reuses the buffers of the frames it presents.
QVideoFrame deepCopy(const QVideoFrame& source) {
  // This copy shares the source's buffer; it exists because map() cannot be called on a const
  // frame.
  QVideoFrame src(source);
  if (!src.isValid() || !src.map(QAbstractVideoBuffer::ReadOnly)) return QVideoFrame();
  QVideoFrame dst(src.mappedBytes(), src.size(), src.bytesPerLine(), src.pixelFormat());
  if (dst.map(QAbstractVideoBuffer::WriteOnly)) {
    std::memcpy(dst.bits(), src.bits(), static_cast<size_t>(src.mappedBytes()));
    dst.unmap();
    dst.setStartTime(src.startTime());
    dst.setEndTime(src.endTime());
  } else {
    dst = QVideoFrame();
  }
  src.unmap();
  return dst;
}
}  // namespace

void GenerateImage::setRenderView(QQuickItem* item) {
  auto* view = qobject_cast<BCQmlRenderView*>(item);
  if (!view) kvr::fatalExit(QStringLiteral("Fatal:error video convert point error"), 0);
  QMutexLocker lock(&mMutex);
  mRenderView = view;
}

void GenerateImage::setRenderImageView(QQuickPaintedItem* item) {
  auto* view = qobject_cast<XImageView*>(item);
  if (!view) kvr::fatalExit(QStringLiteral("Fatal:error img convert point error"), 0);
  QMutexLocker lock(&mMutex);
  mImageView = view;
}

// The main thread here means the thread this object lives in, which is also where the queued
// deliverPending runs.
bool GenerateImage::onMainThread() const { return QThread::currentThread() == thread(); }

void GenerateImage::schedule() {
  // Several frames stored before the main thread gets round to them need just one event;
  // deliverPending clears the flag.
  if (mDeliveryQueued) return;
  mDeliveryQueued = true;
  QMetaObject::invokeMethod(this, &GenerateImage::deliverPending, Qt::QueuedConnection);
}

template <typename Item, typename DeliverNow, typename CopyForLater>
void GenerateImage::route(const QPointer<Item>& item, DeliverNow deliverNow, CopyForLater copyForLater) {
  if (onMainThread()) {
    QMutexLocker lock(&mMutex);
    if (Item* target = item.data()) deliverNow(target);
    return;
  }
  {
    // Spares the cost of a copy when no item is set. The item may still vanish afterwards, so
    // deliverPending looks again.
    QMutexLocker lock(&mMutex);
    if (!item) return;
  }
  // Copied outside the lock: the main thread may be delivering meanwhile.
  auto keep = copyForLater();
  // An empty function means the copy failed; a frame already waiting then stays in its slot.
  if (!keep) return;
  QMutexLocker lock(&mMutex);
  keep();
  schedule();
}

void GenerateImage::renderVideo(QVideoFrame* frame) {
  if (!frame) return;
  route(
      mRenderView, [frame](BCQmlRenderView* view) { view->deliverFrame(frame, 0, false); },
      [this, frame]() -> std::function<void()> {
        QVideoFrame copy = deepCopy(*frame);
        if (!copy.isValid()) return nullptr;
        return [this, copy] { mPendingVideo = copy; };
      });
}

void GenerateImage::renderVideo(AVFrame* frame) {
  if (!frame) return;
  route(
      mRenderView, [frame](BCQmlRenderView* view) { view->deliverFrame(frame, 0, false); },
      [this, frame]() -> std::function<void()> {
        // std::function needs a copyable callable and AVFramePtr can only be moved, so the lambda
        // shares a holder and moves the frame out of it.
        auto copy = std::make_shared<AVFramePtr>(deepCopy(frame));
        if (!*copy) return nullptr;
        return [this, copy] { mPendingAv = std::move(*copy); };
      });
}

void GenerateImage::renderVideo(QImage* image) {
  if (!image) return;
  route(
      mImageView, [image](XImageView* view) { view->deliverFrame(image->copy(), 0, false); },
      [this, image]() -> std::function<void()> {
        QImage copy = image->copy();
        return [this, copy] { mPendingImage = copy; };
      });
}

void GenerateImage::deliverPending() {
  QMutexLocker lock(&mMutex);
  // Cleared under the same lock that empties the slots, so a frame stored later posts a delivery
  // of its own.
  mDeliveryQueued = false;
  QVideoFrame video = mPendingVideo;
  mPendingVideo = QVideoFrame();
  AVFramePtr av = std::move(mPendingAv);
  QImage image = mPendingImage;
  mPendingImage = QImage();
  if (BCQmlRenderView* view = mRenderView.data()) {
    if (video.isValid()) view->deliverFrame(&video, 0, false);
    if (av) view->deliverFrame(av.get(), 0, false);
  }
  if (XImageView* view = mImageView.data()) {
    if (!image.isNull()) view->deliverFrame(image, 0, false);
  }
}
