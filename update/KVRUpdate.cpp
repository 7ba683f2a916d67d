/*
 * Asks the service for a newer version, fetches its installer through object storage and keeps a
 * JSON record beside it that tells a verified package from a leftover file. A check stores the
 * answer, then either removes the old package, finds the new one ready or starts a background
 * download. Storage results come back through handleEffectReceive, which writes the record. Two
 * flags steer this: m_packRunning marks a job in flight and prevents a second one, while
 * downloading marks that the dialog waits for it and lets signals through. The check has to
 * succeed before a download, since it sets the address and the path.
 */
#include "KVRUpdate.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QVariantMap>
#include <QVector>

#include "Deployment.h"
#include "DirHelper.h"
#include "HttpMsg.h"
#include "KVRAosController.h"
#include "KVRConfig.h"
#include "ServiceApi.h"
#include "TSpdlog.h"
#include "Tools.h"
#include "UpdateDownloadDialog.h"
#include "Version.h"

namespace {
TSpdlog* appLog() { return TSpdlog::getInstance(); }

// Numeric parts of a dotted version; empty when any part is not a plain number.
QVector<qulonglong> versionParts(const QString& version) {
  QVector<qulonglong> parts;
  const QStringList texts = version.split(QLatin1Char('.'));
  for (const QString& text : texts) {
    // split keeps empty pieces, so "", "5..6" and "5." are refused here. At most nine digits keeps
    // the conversion below far from overflow.
    if (text.isEmpty() || text.size() > 9) return {};
    // The explicit range admits ASCII digits only; QChar::isDigit would also accept digits of
    // other scripts.
    for (const QChar c : text)
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return {};
    parts << text.toULongLong();
  }
  return parts;
}

// Written when the storage layer reports the package complete and verified; a file at the
// package path without a matching record (an interrupted or foreign file) is not offered.
constexpr const char* kMarkerName = ".update-package.json";
}  // namespace

KVRUpdate* KVRUpdate::getInstance() {
  static KVRUpdate* instance = new KVRUpdate();  // lives until the process ends
  return instance;
}

KVRUpdate::KVRUpdate(Seams seams)
    : m_storage(std::move(seams.storage)),
      m_http(std::move(seams.http)),
      m_opener(std::move(seams.opener)),
      m_fileHostPrefix(std::move(seams.fileHostPrefix)) {
  // The lambdas put off the singleton lookup until the first use, so constructing this object does
  // not create the others.
  if (!m_storage) m_storage = [] { return KVRAosController::getInstance(); };
  if (!m_http) m_http = [] { return HttpMsg::getInstance(); };
  if (!m_opener) m_opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  if (m_fileHostPrefix.isEmpty()) m_fileHostPrefix = Deployment::instance().value(Deployment::kUpdateFileHost);
}

QString KVRUpdate::packageFileName(const QString& url) {
  const QString path = url.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
  const QString raw = path.section(QLatin1Char('/'), -1);
  // Decoding comes after the split at "/", so the checks below see the real name:
  // "..%2F..%2F..%2Fprecious.deb" is one segment that decodes to "../../../precious.deb" and is
  // refused.
  const QString name = QUrl::fromPercentEncoding(raw.toUtf8());
  if (name.isEmpty() || name.size() > 200 || name.startsWith(QLatin1Char('.'))) return {};
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String("..")))
    return {};
  // Control characters include line breaks; format characters include the direction marks that can
  // make a name display differently from what it is.
  for (const QChar c : name)
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) return {};
  // The suffix test is case-sensitive, so ".DEB" is refused.
  if (!name.endsWith(QLatin1String(".deb")) && !name.endsWith(QLatin1String(".AppImage"))) return {};
  return name;
}

bool KVRUpdate::isNewerVersion(const QString& candidate, const QString& current) {
  const QVector<qulonglong> a = versionParts(candidate);
  const QVector<qulonglong> b = versionParts(current);
  if (a.isEmpty() || b.isEmpty()) return false;
  for (int i = 0; i < qMax(a.size(), b.size()); ++i) {
    const qulonglong x = i < a.size() ? a.at(i) : 0;
    const qulonglong y = i < b.size() ? b.at(i) : 0;
    if (x != y) return x > y;
  }
  return false;
}

bool KVRUpdate::needUpdateAndHavePack() {
  const QString reply = m_http()->RequestGet(QString::fromLatin1(kvr::api::kUpdateCheck), QString());
  const QVariantMap map = Tools::getInstance()->getJsonToMap(reply);
  // A missing or non-numeric retcode converts to 0 and ends the check here, with the members as
  // they were.
  if (map.value(QStringLiteral("retcode")).toInt() != 1) return false;

  const QVariantMap data = map.value(QStringLiteral("data")).toMap();
  const QString url = data.value(QStringLiteral("download_url")).toString();
  // The name becomes a file in the download folder: only a plain package name will do.
  const QString name = packageFileName(url);
  // Tested before any member is assigned, so a refused address leaves the previous answer and the
  // package on disk untouched.
  if (name.isEmpty()) {
    appLog()->otherError(QStringLiteral("更新：安装包地址不可用，放弃本次检查"));
    return false;
  }
  versionName = data.value(QStringLiteral("verson_name")).toString();
  updateContent = data.value(QStringLiteral("content")).toString();
  m_downloadUrl = url;
  // A non-empty labelText also tells manualUpdateCheck that a check has succeeded.
  labelText = QStringLiteral("当前Kelvorin版本为%1，已是最新版哦!").arg(KVRConfig::getInstance()->getVersion());
  packagePath = DirHelper::getInstance()->downloadPath() + QStringLiteral("/") + name;

  if (!isNewerVersion(versionName, QString::fromLatin1(kvr::kVersion))) {
    removePackage();  // left from an earlier update
    return false;
  }
  hasNewVersion = true;
  labelText = QStringLiteral("Kelvorin %1 已发布,建议您升级到最新版").arg(versionName);
  if (packageReady()) return true;

  appLog()->otherInfo(QStringLiteral("开始下载安装包"));
  // downloading stays false here, so this background job ends without a signal to a dialog.
  startPackDownload();
  return false;
}

void KVRUpdate::manualUpdateCheck() {
  if (labelText.isEmpty()) needUpdateAndHavePack();
  const int mode = !hasNewVersion ? 1 : packageReady() ? 0 : 2;
  UpdateDownloadDialog dialog(nullptr, mode, this);
  if (mode == 2) {
    // Queued: opening the package may show a message box, which must not run inside the
    // storage layer's hand-out to its listeners.
    connect(this, &KVRUpdate::downFinished, &dialog, &UpdateDownloadDialog::onDownloadFinished,
            Qt::QueuedConnection);
    // The dialog is the receiver, so these connections end when it goes out of scope.
    connect(this, &KVRUpdate::progressUpdate, &dialog, &UpdateDownloadDialog::onSetProgress);
    connect(this, &KVRUpdate::downFailed, &dialog, &UpdateDownloadDialog::onDownloadFailed);
  }
  dialog.exec();
}

void KVRUpdate::downloadPackFile() {
  // Without a successful check there is neither an address nor a target path.
  if (packagePath.isEmpty()) {
    emit downFailed();
    return;
  }
  // handleEffectReceive reads this flag to decide whether to signal the dialog, so it must be set
  // before a job starts or is joined.
  downloading = true;
  if (packageReady()) {
    // The background download finished while the dialog was open.
    downloading = false;
    emit downFinished();
    return;
  }
  // The background download of the same file may still run: join it rather than start a
  // second writer of the same file.
  if (!m_packRunning) startPackDownload();
}

void KVRUpdate::startPackDownload() {
  if (m_packRunning) return;
  QString key = m_downloadUrl;
  if (!m_fileHostPrefix.isEmpty()) key.remove(m_fileHostPrefix);
  // Set before the request, so that a result delivered during the call is not overwritten
  // afterwards.
  m_packRunning = true;
  m_storage()->AosDownloadFile(QString::fromLatin1(kComId), QStringLiteral("true"), QString::fromLatin1(kBucket), key,
                               packagePath);
}

void KVRUpdate::handleProgressReceive(const QString& com_id, const qint64& progress) {
  if (com_id == QLatin1String(kComId) && downloading) emit progressUpdate(static_cast<int>(progress));
}

void KVRUpdate::handleEffectReceive(QString com_id, QString effect) {
  if (com_id != QLatin1String(kComId)) return;
  m_packRunning = false;
  // Both flags are reset before a signal goes out, so a listener that asks for the package again
  // starts a new job.
  const bool forDialog = downloading;
  downloading = false;
  if (effect == QLatin1String("succeed")) {
    appLog()->otherInfo(QStringLiteral("下载安装包完成且成功"));
    // Written before downFinished, so packageReady already holds when the dialog reacts.
    writeMarker();
    if (forDialog) emit downFinished();
  } else {
    appLog()->otherError(QStringLiteral("下载安装包失败"));
    if (forDialog) emit downFailed();
  }
}

QString KVRUpdate::markerPath() const {
  return DirHelper::getInstance()->downloadPath() + QStringLiteral("/") + QLatin1String(kMarkerName);
}

void KVRUpdate::writeMarker() {
  const QFileInfo info(packagePath);
  if (packagePath.isEmpty() || !info.isFile()) return;
  QJsonObject record;
  record.insert(QStringLiteral("file"), packagePath);
  record.insert(QStringLiteral("download_url"), m_downloadUrl);
  // Stored as text because JSON numbers are commonly read as doubles, which cannot hold every
  // 64-bit value exactly.
  record.insert(QStringLiteral("size"), QString::number(info.size()));
  record.insert(QStringLiteral("modified"), QString::number(info.lastModified().toMSecsSinceEpoch()));
  // QSaveFile replaces the record only on commit, so a failed write leaves no half-written one
  // behind.
  QSaveFile out(markerPath());
  if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(record).toJson()) < 0 || !out.commit())
    appLog()->otherError(QStringLiteral("更新：安装包记录无法写入"));
}

bool KVRUpdate::packageReady() const {
  if (packagePath.isEmpty()) return false;
  const QFileInfo info(packagePath);
  if (!info.isFile() || info.isSymLink()) return false;
  QFile in(markerPath());
  if (!in.open(QIODevice::ReadOnly)) return false;
  // Unreadable JSON gives an empty object, whose empty "file" cannot equal the non-empty
  // packagePath.
  const QJsonObject record = QJsonDocument::fromJson(in.readAll()).object();
  return record.value(QStringLiteral("file")).toString() == packagePath &&
         record.value(QStringLiteral("download_url")).toString() == m_downloadUrl &&
         record.value(QStringLiteral("size")).toString() == QString::number(info.size()) &&
         record.value(QStringLiteral("modified")).toString() == QString::number(info.lastModified().toMSecsSinceEpoch());
}

void KVRUpdate::removePackage() {
  // isFile follows links, so a dangling link needs the second test; QFile::remove deletes the
  // link, not its target.
  if (QFileInfo(packagePath).isFile() || QFileInfo(packagePath).isSymLink()) QFile::remove(packagePath);
  QFile in(markerPath());
  // A record for a different package path is left in place.
  if (in.open(QIODevice::ReadOnly) &&
      QJsonDocument::fromJson(in.readAll()).object().value(QStringLiteral("file")).toString() == packagePath) {
    in.close();
    QFile::remove(markerPath());
  }
}
