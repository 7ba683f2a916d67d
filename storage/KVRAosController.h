#pragma once

#include <iostream>
#include <memory>
#include <string>

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include "KVRAosInterface.h"
#include "StorageMetaTypes.h"
#include "StorageSettings.h"

class KVRAos;
class QThread;

// Starts every object-storage request on a worker and thread of its own and hands progress
// and results, on the main thread, to every listener in registration order.
class KVRAosController : public QObject {
  Q_OBJECT
 public:
  static KVRAosController* getInstance();
  // Settings given directly (tests); getInstance() reads the deployment settings.
  explicit KVRAosController(StorageSettings settings, QObject* parent = nullptr);
  ~KVRAosController() override;

  void addObject(KVRAosInterface* listener);

  void AosUploadBuffer(QString com_id, QString bucket, QString ObjectName, std::shared_ptr<std::iostream> buffer);
  void AosUploadFile(QString com_id, QString multipart, QString bucket, QString ObjectName, QString file,
                     bool enableCDN);
  void AosUploadPostFile(QString com_id, QString bucket, QString ObjectName, QString file);
  void AosDownloadFile(QString com_id, QString multipart, QString bucket, QString ObjectName, QString file);
  void AosDoesObjectExist(QString com_id, QString bucket, QString ObjectName);
  void AosHeadObject(QString com_id, QString bucket, QString ObjectName);
  void AosDeleteObject(QString com_id, QString bucket, QString prefix);

  // Requests whose worker has not finished yet.
  int runningRequests() const;
  // Ends every running request: its thread's event loop, in which the transfer waits, is quit,
  // so connections are aborted and partial downloads removed. Waits at most waitMs in all.
  void abortAll(int waitMs);

 signals:
  void startUploadBufferSignal(QString com_id, std::string bucket, std::string ObjectName,
                               std::shared_ptr<std::iostream> buffer);
  void startUploadSignal(QString com_id, std::string bucket, std::string ObjectName, QString file, bool enableCDN);
  void startUploadMultithreadSignal(QString com_id, std::string bucket, std::string ObjectName, QString file,
                                    bool enableCDN);
  void startUploadPostSignal(QString com_id, QString bucket, QString ObjectName, QString file);
  void startDownloadSignal(QString com_id, std::string bucket, std::string ObjectName, QString file);
  void startDownloadMultithreadSignal(QString com_id, std::string bucket, std::string ObjectName, QString file);
  void startDoesObjectExistSignal(QString com_id, std::string bucket, std::string ObjectName);
  void startHeadObjectSignal(QString com_id, std::string bucket, std::string ObjectName);
  void startDeleteObject(QString com_id, std::string bucket, std::string prefix);

 public slots:
  void del();
  void handleProgress(const QString& progress_com_id, const qint64& progress);
  void handleEffect(QString com_id, QString effect);

 private:
  // Creates and starts the worker; returns with the mutex held by the caller's locker.
  void init();
  template <typename Signal, typename Slot, typename... Args>
  void start(Signal signal, Slot slot, Args&&... args);

  StorageSettings m_settings;
  QList<KVRAosInterface*> m_listeners;
  mutable QMutex m_mutex;
  KVRAos* m_currentWorker = nullptr;
  QThread* m_currentThread = nullptr;
  QHash<KVRAos*, QThread*> m_workers;
};
