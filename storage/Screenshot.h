#pragma once

#include <functional>

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>

class KVRAosController;
class QBuffer;

// The worker: encodes a captured picture as JPEG and uploads it ("Screenshot"). Capturing is
// a GUI-thread call here, so the controller captures and hands the picture over.
class Screenshot : public QObject {
  Q_OBJECT
 public:
  explicit Screenshot(std::function<KVRAosController*()> storage, QObject* parent = nullptr);

  // Main thread only.
  static QPixmap allScreenshot();
  static QPixmap mainWindowScreenshot();
  static QPixmap browserWindowScreenshot() { return mainWindowScreenshot(); }

  // The object key of a screenshot of the class, taken now.
  static QString objectKey(const QString& classToken);

 public slots:
  void onAllScreenshot(QImage image);
  void onMainWindowScreenshot(QImage image);

 private:
  void encodeAndUpload(const QImage& image);
  void updateImage(QBuffer& buffer);

  std::function<KVRAosController*()> m_storage;
};
