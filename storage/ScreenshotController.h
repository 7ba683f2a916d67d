#pragma once

#include <functional>

#include <QImage>
#include <QObject>
#include <QString>
#include <QThread>

#include "KVRAosInterface.h"
#include "Screenshot.h"

class KVRAosController;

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
