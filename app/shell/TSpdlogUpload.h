#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>

#include "KVRAosInterface.h"

class KVRAosController;
class QThread;
class TimeSetting;

// Packs today's logs with the settings and ledger folders into "<uid>.zip", checks the
// archive by unpacking it and uploads it to object storage ("LogZipUpload").
class TSpdlogUpload : public QObject, public KVRAosInterface {
  Q_OBJECT
 public:
  static TSpdlogUpload* getInstance() {
    static TSpdlogUpload instance;
    return &instance;
  }
  // Seams for tests; the defaults are the process-wide controller and network time.
  explicit TSpdlogUpload(std::function<KVRAosController*()> controller = {}, std::function<TimeSetting*()> time = {});

  ~TSpdlogUpload() override;

  // Packs on a worker thread; the upload starts on the calling (main) thread once packed.
  void uploadLog();
  void uploadCreshLog();
  QStringList getUploadList(bool withDump);
  QString compressedFile(QString name, bool crash);

  void handleEffectReceive(QString com_id, QString effect) override;
  void handleProgressReceive(const QString& com_id, const qint64& progress) override;

  // A user id is used as a folder name that is later deleted recursively.
  static bool isSafeUserId(const QString& id);
  // The folder an archive is packed in: inside a folder of its own, so no user id names a
  // folder of the data root's layout.
  static QString stagingFolder(const QString& name, bool crash);
  // At quit, after the transfers were ended: waits at most waitMs for a packing in progress
  // and removes the staging folders of uploads that did not finish.
  void abandonUploads(int waitMs);

  static constexpr const char* kBucket = "kelvorin-pc-files";

 private:
  QString readSetting(const char* key, const QString& fallback) const;
  static QString pack(const QString& staging, const QString& name, const QStringList& entries);

  std::function<KVRAosController*()> m_controller;
  std::function<TimeSetting*()> m_time;
  QString m_stagingFolder;
  QString m_crashReport;
  QString m_pendingLog;    // staging folder of the log upload in flight
  QString m_pendingCrash;  // staging folder of the crash upload in flight
  QThread* m_packer = nullptr;
};
