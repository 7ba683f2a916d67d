#include "ScreenshotController.h"

#include "KVRAosController.h"
#include "QMLNotify.h"
#include "StorageMetaTypes.h"

ScreenshotController* ScreenshotController::getInstance() {
  static ScreenshotController instance;
  return &instance;
}

ScreenshotController::ScreenshotController(std::function<KVRAosController*()> storage)
    : m_worker(new Screenshot(storage ? std::move(storage) : [] { return KVRAosController::getInstance(); })) {
  qRegisterMetaType<std::string>("std::string");
  m_thread.setObjectName(QStringLiteral("screenshot"));
  m_worker->moveToThread(&m_thread);
  connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
  connect(this, &ScreenshotController::onAllScreenshotSignal, m_worker, &Screenshot::onAllScreenshot);
  connect(this, &ScreenshotController::onMainWindowScreenshotSignal, m_worker, &Screenshot::onMainWindowScreenshot);
  m_thread.start(QThread::InheritPriority);
}

ScreenshotController::~ScreenshotController() {
  m_thread.quit();
  m_thread.wait();
}

void ScreenshotController::onAllScreenshot() { emit onAllScreenshotSignal(Screenshot::allScreenshot().toImage()); }

void ScreenshotController::onMainWindowScreenshot() {
  emit onMainWindowScreenshotSignal(Screenshot::mainWindowScreenshot().toImage());
}

void ScreenshotController::handleEffectReceive(QString com_id, QString effect) {
  if (com_id != QLatin1String(kComId) || effect.isEmpty()) return;
  QMLNotify* notify = QMLNotify::getInstance();
  notify->triggerSgNotifyH5(notify->callH5_jsFunScreen(effect));
}

void ScreenshotController::handleProgressReceive(const QString&, const qint64&) {}
