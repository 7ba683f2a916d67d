/*
 * Offers the camera BGRA32 alone and passes each presented frame straight on in the signal,
 * without keeping it.
 */
#include "VideoSurface.h"

#include <QCamera>

QList<QVideoFrame::PixelFormat> VideoSurface::supportedPixelFormats(QAbstractVideoBuffer::HandleType) const {
  return {QVideoFrame::Format_BGRA32};
}

bool VideoSurface::present(const QVideoFrame& frame) {
  emit generateFrame(frame);
  return true;
}

bool VideoSurface::setSource(QCamera* camera) {
  if (camera) camera->setViewfinder(this);
  return true;
}
