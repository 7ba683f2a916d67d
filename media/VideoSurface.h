#pragma once

#include <QAbstractVideoSurface>
#include <QVideoFrame>

class QCamera;

// The device test's camera viewfinder: hands every camera frame on as generateFrame.
class VideoSurface : public QAbstractVideoSurface {
  Q_OBJECT
 public:
  using QAbstractVideoSurface::QAbstractVideoSurface;

  QList<QVideoFrame::PixelFormat> supportedPixelFormats(
      QAbstractVideoBuffer::HandleType handleType = QAbstractVideoBuffer::NoHandle) const override;
  bool present(const QVideoFrame& frame) override;
  bool setSource(QCamera* camera);

 signals:
  void generateFrame(QVideoFrame frame);
};
