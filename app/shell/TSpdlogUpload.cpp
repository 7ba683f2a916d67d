/*
 * Packs logs and settings, or crash reports, into a zip in a staging folder per user and hands it
 * to the storage controller. uploadLog packs on a worker and uploads from the finished handler;
 * uploadCreshLog packs on the calling thread. A pending path marks each kind as in flight until
 * handleEffectReceive gets the result for its com id. abandonUploads removes what is still pending
 * at quit.
 */
#include "TSpdlogUpload.h"

#include <memory>

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include "DirHelper.h"
#include "KVRAosController.h"
#include "KVRConfig.h"
#include "TSpdlog.h"
#include "TimeSetting.h"
#include "Tools.h"
#include "Version.h"

namespace {
const char* const kStagingParent = "logUpload";
// Passed along with the upload and compared in handleEffectReceive, so a result reaches the
// matching pending path.
const char* const kLogComId = "LogZipUpload";
const char* const kCrashComId = "CreshLogZipUpload";
}  // namespace

// An empty function falls back to the singleton, which is then fetched at each use and not during
// construction.
TSpdlogUpload::TSpdlogUpload(std::function<KVRAosController*()> controller, std::function<TimeSetting*()> time)
    : m_controller(controller ? std::move(controller) : [] { return KVRAosController::getInstance(); }),
      m_time(time ? std::move(time) : [] { return TimeSetting::getInstance(); }) {}

TSpdlogUpload::~TSpdlogUpload() { abandonUploads(5000); }

QString TSpdlogUpload::stagingFolder(const QString& name, bool crash) {
  return DirHelper::getInstance()->getAppData() + QLatin1Char('/') + QLatin1String(kStagingParent) + QLatin1Char('/') +
         name + (crash ? QStringLiteral("_CreshLog") : QString());
}

bool TSpdlogUpload::isSafeUserId(const QString& id) {
  // Dots and slashes do not match, so an id such as "../x" cannot lead the recursive delete out of
  // the staging parent.
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
  return pattern.match(id).hasMatch();
}

QString TSpdlogUpload::readSetting(const char* key, const QString& fallback) const {
  QSettings s(DirHelper::getInstance()->configPath() + QStringLiteral("/config.ini"), QSettings::IniFormat);
  return s.value(QLatin1String(key), fallback).toString();
}

void TSpdlogUpload::uploadLog() {
  const QString uid = readSetting("UserSetting/UserID", QStringLiteral("0"));
  // "0" is also the fallback for a missing setting, so without a stored user nothing is packed.
  if (uid == QLatin1String("0")) return;
  if (!isSafeUserId(uid)) {
    TSpdlog::getInstance()->otherWarn(QStringLiteral("日志上传：用户id不合规，跳过上传"));
    return;
  }
  const QString staging = stagingFolder(uid, false);
  if (!m_pendingLog.isEmpty() && m_pendingLog == staging) {
    // Repacking would delete the archive the running upload reads.
    TSpdlog::getInstance()->otherInfo(QStringLiteral("日志上传：上一次上传尚未结束，跳过"));
    return;
  }
  TimeSetting* time = m_time();
  TSpdlog::getInstance()->otherInfo(time->GetInitInfo());
  // Buffered lines have to reach the file before the worker copies it.
  TSpdlog::getInstance()->flush();
  const QString date = time->GetActualTime().toString(QStringLiteral("yyyy-MM-dd"));
  const QString key = QStringLiteral("kelvorinLogs/") + date + QLatin1Char('/') + uid + QLatin1Char('_') +
                      QLatin1String(kvr::kVersion) + QStringLiteral(".zip");
  // Set before the worker starts, so a second call during packing already stops at the check
  // above.
  m_pendingLog = staging;
  m_stagingFolder = staging;
  // Copying and zipping a day's log takes seconds: off the interface's thread.
  auto archive = std::make_shared<QString>();
  // Gathered on this thread; the worker gets copies and calls the static pack, so it touches no
  // member of this object.
  const QStringList entries = getUploadList(false);
  QThread* packer = QThread::create([archive, staging, uid, entries] { *archive = pack(staging, uid, entries); });
  m_packer = packer;
  QPointer<QThread> guard(packer);
  // With this as context the handler runs on this object's thread after the worker has written the
  // archive path, so the path needs no lock.
  connect(packer, &QThread::finished, this, [this, guard, archive, key, staging] {
    if (!guard) return;  // taken over by abandonUploads
    QThread* packer = guard;
    if (m_packer == packer) m_packer = nullptr;
    packer->deleteLater();
    if (m_pendingLog != staging) return;  // abandoned at quit
    // Packing failed or found nothing. Clearing the mark lets a later call try again.
    if (archive->isEmpty()) {
      m_pendingLog.clear();
      return;
    }
    m_controller()->AosUploadFile(QLatin1String(kLogComId), QStringLiteral("false"), QLatin1String(kBucket), key,
                                  *archive, false);
  });
  packer->start();
}

void TSpdlogUpload::abandonUploads(int waitMs) {
  // The wait comes before any delete, since removing the folder while pack fills it would leave a
  // partial one behind.
  if (m_packer && !m_packer->wait(static_cast<unsigned long>(waitMs))) {
    TSpdlog::getInstance()->otherError(QStringLiteral("日志上传：打包未能结束"));
    return;  // still writing into the staging folder
  }
  if (m_packer) {
    // A finished handler that is already queued now finds its guard null and does not free the
    // thread a second time.
    delete m_packer;
    m_packer = nullptr;
  }
  Tools* tools = Tools::getInstance();
  for (QString* pending : {&m_pendingLog, &m_pendingCrash}) {
    if (pending->isEmpty()) continue;
    tools->deleteDirectory(*pending);
    // A later call, such as the destructor's, then finds nothing left to delete.
    pending->clear();
  }
}

void TSpdlogUpload::uploadCreshLog() {
  const QString uid = readSetting("UserSetting/UserID", QStringLiteral("0"));
  if (uid == QLatin1String("0") || !isSafeUserId(uid)) return;
  const QString staging = stagingFolder(uid, true);
  if (!m_pendingCrash.isEmpty() && m_pendingCrash == staging) return;
  const QString reports = DirHelper::getInstance()->dumpPath() + QStringLiteral("/reports");
  // QDir::Time puts the newest first, so first() below is the latest report; it dates the key and
  // is the one removed after delivery.
  const QStringList files = QDir(reports).entryList(QDir::Files, QDir::Time);
  if (files.isEmpty()) return;
  const QString archive = compressedFile(uid, true);
  if (archive.isEmpty()) return;
  m_crashReport = reports + QLatin1Char('/') + files.first();
  // Some file systems keep no birth time; the last change stands in for it.
  const QDateTime created = QFileInfo(m_crashReport).birthTime().isValid() ? QFileInfo(m_crashReport).birthTime()
                                                                           : QFileInfo(m_crashReport).lastModified();
  const QString date = created.toString(QStringLiteral("yyyy-MM-dd"));
  const QString clock = created.toString(QStringLiteral("hh-mm-ss"));
  const QString build = KVRConfig::textToBool(readSetting("Browser/MainDebugUrlSwitch", QStringLiteral("false")))
                            ? QStringLiteral("debug")
                            : QStringLiteral("release");
  const QString key = QStringLiteral("crashLogs/") + date + QLatin1Char('/') + uid + QLatin1Char('_') +
                      QLatin1String(kvr::kVersion) + QLatin1Char('_') + date + QLatin1Char('_') + clock +
                      QStringLiteral("_MAC_") + build + QStringLiteral(".zip");
  // Set only once an archive exists, so the early returns leave nothing in flight, but before the
  // upload call, so an immediate result still finds it.
  m_pendingCrash = staging;
  m_controller()->AosUploadFile(QLatin1String(kCrashComId), QStringLiteral("false"), QLatin1String(kBucket), key,
                                archive, false);
}

QStringList TSpdlogUpload::getUploadList(bool withDump) {
  DirHelper* dirs = DirHelper::getInstance();
  QStringList list{dirs->configPath(), dirs->dbPath()};
  if (withDump) list << dirs->dumpPath();
  QHash<QString, QString> files;
  Tools::getInstance()->getFileNames(dirs->logPath(), files);
  const QDate today = QDate::currentDate();
  const QString compact = today.toString(QStringLiteral("yyyyMMdd"));
  const QString dashed = today.toString(QStringLiteral("yyyy-MM-dd"));
  for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
    const QString& path = it.value();
    // Both this test and the date test look at the whole stored path, so a folder name can exclude
    // or admit a file too.
    if (path.contains(QLatin1String("media"))) continue;
    if (path.contains(compact) || path.contains(dashed)) list << path;
  }
  return list;
}

QString TSpdlogUpload::compressedFile(QString name, bool crash) {
  m_stagingFolder = stagingFolder(name, crash);
  return pack(m_stagingFolder, name, getUploadList(crash));
}

QString TSpdlogUpload::pack(const QString& staging, const QString& name, const QStringList& entries) {
  Tools* tools = Tools::getInstance();
  // Leftovers of an earlier run would otherwise end up in the new archive.
  tools->deleteDirectory(staging);
  // Makes only the parent; the staging folder itself appears through copying, which is what the
  // isDir check relies on.
  QDir().mkpath(QFileInfo(staging).absolutePath());
  const QString archive = staging + QLatin1Char('/') + name + QStringLiteral(".zip");
  for (const QString& entry : entries) tools->copyDirectoryFiles(QDir(entry), QDir(staging), true);
  // Nothing copied means nothing to send.
  if (!QFileInfo(staging).isDir()) return QString();
  if (!tools->zipGenerate(staging, archive)) return QString();
  // An archive that unpacks to nothing counts as failed. The test folder lies inside staging and
  // goes with it.
  if (tools->unzipGenerate(archive, staging + QStringLiteral("/test")).isEmpty()) return QString();
  return archive;
}

void TSpdlogUpload::handleEffectReceive(QString com_id, QString effect) {
  Tools* tools = Tools::getInstance();
  if (com_id == QLatin1String(kLogComId)) {
    const QString staging = m_pendingLog;
    m_pendingLog.clear();
    // An empty effect counts as a failure: the folder stays, and the next pack for this user
    // clears it.
    if (!effect.isEmpty() && !staging.isEmpty()) tools->deleteDirectory(staging);
  } else if (com_id == QLatin1String(kCrashComId)) {
    const QString staging = m_pendingCrash;
    m_pendingCrash.clear();
    if (!effect.isEmpty() && !staging.isEmpty()) {
      tools->deleteDirectory(staging);
      // Removed only after delivery, so a report whose upload failed is picked up again by a later
      // uploadCreshLog.
      if (!m_crashReport.isEmpty()) QFile::remove(m_crashReport);
    }
  }
}

void TSpdlogUpload::handleProgressReceive(const QString&, const qint64&) {}
