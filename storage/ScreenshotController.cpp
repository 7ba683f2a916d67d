#include "ScreenshotController.h"

#include <sstream>

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>

#include "KVRAosController.h"
#include "KVRUserInfo.h"
#include "QMLNotify.h"
#include "StorageMetaTypes.h"
#include "TSpdlog.h"
#include "Tools.h"

Screenshot::Screenshot(std::function<KVRAosController*()> storage, QObject* parent)
    : QObject(parent), m_storage(std::move(storage)) {}

QPixmap Screenshot::allScreenshot() {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return QPixmap();
  QScreen* first = screens.first();
  return first->grabWindow(0, 0, 0, first->geometry().width(), first->geometry().height());
}

QPixmap Screenshot::mainWindowScreenshot() {
  const QRectF rect = Tools::getInstance()->getMainWindowRECT();
  if (rect.width() == 0 && rect.height() == 0) return QPixmap();
  QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return QPixmap();
  return primary->grabWindow(0, static_cast<int>(rect.x()), static_cast<int>(rect.y()), static_cast<int>(rect.width()),
                             static_cast<int>(rect.height()));
}

QString Screenshot::objectKey(const QString& classToken) {
  return QStringLiteral("pc-screenshot-image/") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
         QLatin1Char('/') + classToken + QLatin1Char('/') + QString::number(QDateTime::currentSecsSinceEpoch()) +
         QStringLiteral(".jpeg");
}

void Screenshot::onAllScreenshot(QImage image) { encodeAndUpload(image); }

void Screenshot::onMainWindowScreenshot(QImage image) {
  if (image.isNull()) return;
  encodeAndUpload(image);
}

void Screenshot::encodeAndUpload(const QImage& image) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  if (!image.isNull()) image.save(&buffer, "JPEG", 100);
  // An empty picture would only put an empty object in storage and an empty picture in the
  // page.
  if (buffer.data().isEmpty()) {
    TSpdlog::getInstance()->otherWarn(QStringLiteral("截图：截图为空，不上传"));
    return;
  }
  updateImage(buffer);
}

void Screenshot::updateImage(QBuffer& buffer) {
  auto stream = std::make_shared<std::stringstream>();
  const QByteArray& bytes = buffer.data();
  stream->write(bytes.constData(), bytes.size());
  m_storage()->AosUploadBuffer(QLatin1String(ScreenshotController::kComId), QLatin1String(ScreenshotController::kBucket),
                               objectKey(KVRUserInfo::getInstance()->classToken()),
                               std::static_pointer_cast<std::iostream>(stream));
}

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
