#include "GenerateImage.h"

#include <QImage>
#include <QMutexLocker>

#include "BCQmlRenderView.h"
#include "ExitHooks.h"
#include "XImageView.h"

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

void GenerateImage::renderVideo(QVideoFrame* frame) {
  QMutexLocker lock(&mMutex);
  if (BCQmlRenderView* view = mRenderView.data()) view->deliverFrame(frame, 0, false);
}

void GenerateImage::renderVideo(AVFrame* frame) {
  QMutexLocker lock(&mMutex);
  if (BCQmlRenderView* view = mRenderView.data()) view->deliverFrame(frame, 0, false);
}

void GenerateImage::renderVideo(QImage* image) {
  if (!image) return;
  QMutexLocker lock(&mMutex);
  if (XImageView* view = mImageView.data()) view->deliverFrame(image->copy(), 0, false);
}
