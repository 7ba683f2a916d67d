#include "Screenshot.h"

#include <sstream>

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>

#include "KVRAosController.h"
#include "KVRUserInfo.h"
#include "ScreenshotController.h"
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
