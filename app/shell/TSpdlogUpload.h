#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>

#include "KVRAosInterface.h"

class KVRAosController;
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

  void uploadLog();
  void uploadCreshLog();
  QStringList getUploadList(bool withDump);
  QString compressedFile(QString name, bool crash);

  void handleEffectReceive(QString com_id, QString effect) override;
  void handleProgressReceive(const QString& com_id, const qint64& progress) override;

  // A user id is used as a folder name that is later deleted recursively.
  static bool isSafeUserId(const QString& id);

  static constexpr const char* kBucket = "kelvorin-pc-files";

 private:
  QString readSetting(const char* key, const QString& fallback) const;

  std::function<KVRAosController*()> m_controller;
  std::function<TimeSetting*()> m_time;
  QString m_stagingFolder;
  QString m_crashReport;
  QString m_pendingLog;    // staging folder of the log upload in flight
  QString m_pendingCrash;  // staging folder of the crash upload in flight
};
