#pragma once

#include <functional>

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QThread>

#include "KVRAosInterface.h"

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

// Takes screenshots for the page and tells it their address once uploaded.
class ScreenshotController : public QObject, public KVRAosInterface {
  Q_OBJECT
 public:
  static ScreenshotController* getInstance();
  // The storage controller is a seam for tests; by default the process-wide one.
  explicit ScreenshotController(std::function<KVRAosController*()> storage = {});
  ~ScreenshotController() override;

  void onAllScreenshot();
  void onMainWindowScreenshot();

  void handleEffectReceive(QString com_id, QString effect) override;
  void handleProgressReceive(const QString& com_id, const qint64& progress) override;

  static constexpr const char* kComId = "Screenshot";
  static constexpr const char* kBucket = "kelvorin-files";

 signals:
  void onAllScreenshotSignal(QImage image);
  void onMainWindowScreenshotSignal(QImage image);

 private:
  QThread m_thread;
  Screenshot* m_worker;
};
