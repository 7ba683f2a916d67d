#pragma once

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
  QMutex mMutex;
  QPointer<BCQmlRenderView> mRenderView;
  QPointer<XImageView> mImageView;
};
