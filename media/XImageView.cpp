/*
 * Keeps the latest picture under a mutex and draws it through QPainter. A delivered frame replaces
 * mImage without asking for a repaint; in SOFT mode the timer's update() brings it to the screen.
 * Until a picture is there, the file named by fileUrl is loaded in its place. While mBusy is set,
 * a new frame is dropped instead of waiting.
 */
#include "XImageView.h"

#include <QDebug>
#include <QMutexLocker>
#include <QPainter>
#include <QTimer>

#include "FirstView_p.h"
#include "KVRConfig.h"

XImageView::XImageView(QQuickItem* parent) : QQuickPaintedItem(parent) {
  mTimer = new QTimer(this);
  connect(mTimer, &QTimer::timeout, this, &XImageView::repaintStep, Qt::DirectConnection);
  // The timer exists in both modes, so repaintTimerActive() can query it, but it runs in SOFT mode
  // alone: 66 ms gives about 15 repaints a second.
  mSoft = KVRConfig::getInstance()->getQMLRender() == QLatin1String("SOFT");
  if (mSoft) mTimer->start(66);
}

XImageView::~XImageView() {
  if (mSoft) mTimer->stop();
  delete mTimer;
}

bool XImageView::repaintTimerActive() const { return mTimer->isActive(); }

void XImageView::repaintStep() {
  if (mBusy) return;
  QMutexLocker lock(&mMutex);
  mBusy = true;
  update();
  mBusy = false;
}

QImage XImageView::getImage() const {
  QMutexLocker lock(&mMutex);
  return mImage;
}

void XImageView::setImage(const QImage& image) {
  QMutexLocker lock(&mMutex);
  // The deep copy detaches the picture from a pixel buffer the caller may reuse.
  mImage = image.copy();
}

QString XImageView::getFileUrl() const {
  QMutexLocker lock(&mMutex);
  return fileUrl;
}

void XImageView::setFileUrl(const QString& url) {
  QMutexLocker lock(&mMutex);
  fileUrl = url;
}

bool XImageView::deliverFrame(const QImage& image, int rotation, bool mirror) {
  Q_UNUSED(rotation);
  Q_UNUSED(mirror);
  if (mBusy) return false;
  // Copy before taking the lock, so painting waits only for the swap.
  const QImage copy = image.copy();
  QMutexLocker lock(&mMutex);
  mBusy = true;
  mImage = copy;
  mBusy = false;
  return true;
}

void XImageView::paint(QPainter* painter) {
  if (!painter) {
    qDebug() << "XImageView: no painter";
    return;
  }
  QImage picture;
  {
    QMutexLocker lock(&mMutex);
    // fileUrl is read only while mImage is null; the loaded file then stays in mImage for later
    // paints.
    if (mImage.isNull()) {
      if (fileUrl.isEmpty()) {
        qDebug() << "file is not exsit!";
        return;
      }
      if (!mImage.load(fileUrl)) {
        qDebug() << "load image file failed!";
        return;
      }
    }
    // Shares the pixels by reference count, so the slow scaling below runs without holding up
    // deliverFrame.
    picture = mImage;
  }
  // A view given no picture size (the device test's preview) fills the item.
  const int w = mWidth > 0 ? mWidth : static_cast<int>(width());
  const int h = mHeight > 0 ? mHeight : static_cast<int>(height());
  // Zoom multiplies the target size: a width of 640 at zoom 1.5 is drawn 960 wide from the top
  // left corner.
  const QImage scaled = picture.scaled(static_cast<int>(w * mZoom), static_cast<int>(h * mZoom),
                                       Qt::IgnoreAspectRatio, Qt::FastTransformation);
  // HighQualityAntialiasing is folded into Antialiasing in Qt 5.15.
  painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  painter->drawImage(0, 0, scaled);
}

void XImageView::flushFirstView(QString path, int width, int height) {
  if (path.isEmpty()) path = QStringLiteral("qrc:/images/kelvorin_video_loading.jpg");
  const QImage picture = composeFirstView(path, width, height, mWidth, mHeight);
  if (picture.isNull()) return;
  deliverFrame(picture, 0, false);
}

void XImageView::zoomDraw(float z) { mZoom = z; }
