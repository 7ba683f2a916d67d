#pragma once

#include <atomic>

#include <QImage>
#include <QMutex>
#include <QQuickPaintedItem>
#include <QString>

class QTimer;

// Paints the last delivered picture itself (software scene graph, render mode "SOFT").
// Pictures come from kit threads; painting happens on the render thread every 66 ms.
class XImageView : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QImage mImage READ getImage WRITE setImage)
  Q_PROPERTY(QString fileUrl READ getFileUrl WRITE setFileUrl)
  Q_PROPERTY(int mWidth READ getWidth WRITE setWidth)
  Q_PROPERTY(int mHeight READ getHeight WRITE setHeight)
 public:
  explicit XImageView(QQuickItem* parent = nullptr);
  ~XImageView() override;

  QImage getImage() const;
  void setImage(const QImage& image);
  QString getFileUrl() const;
  void setFileUrl(const QString& url);
  int getWidth() const { return mWidth; }
  void setWidth(int width) { mWidth = width; }
  int getHeight() const { return mHeight; }
  void setHeight(int height) { mHeight = height; }

  // Stores a deep copy; dropped when the item is busy. False when dropped.
  bool deliverFrame(const QImage& image, int rotation, bool mirror);

  Q_INVOKABLE void flushFirstView(QString path = QString(), int width = 0, int height = 0);
  Q_INVOKABLE void zoomDraw(float z = 1.0f);

  void paint(QPainter* painter) override;

  bool repaintTimerActive() const;

 private:
  void repaintStep();

  QTimer* mTimer = nullptr;
  mutable QMutex mMutex;
  std::atomic<bool> mBusy{false};  // read without the lock by the timer and kit threads
  QImage mImage;
  QString fileUrl = QStringLiteral(":/images/kelvorin_video_loading.jpg");
  int mWidth = 0;
  int mHeight = 0;
  float mZoom = 1.0f;
  bool mSoft = false;
};
