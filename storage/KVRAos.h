/*
 * Declares the worker that runs a storage request and reports on it. The operations are slots so
 * that a signal from another thread queues them into the worker's thread, where they block until
 * done. The com_id passed in comes back in sgEffect, which lets a receiver match a result to its
 * request, while progress carries the copy kept in m_comId.
 */
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include <QObject>
#include <QString>

#include "OssClient.h"
#include "StorageMetaTypes.h"
#include "StorageSettings.h"

// One object-storage request: created for it, moved to a thread of its own, runs one blocking
// operation, emits sgEffect (not for a deletion) and then finished.
class KVRAos : public QObject {
  Q_OBJECT
 public:
  explicit KVRAos(const StorageSettings& settings, QObject* parent = nullptr);
  ~KVRAos() override;

  QString Upload_Address(std::string bucket, std::string ObjectName);
  // Static so that it fits a plain function pointer; userData must be the KVRAos that started the
  // transfer.
  static void ProgressCallback(size_t increment, int64_t transferred, int64_t total, void* userData);

 public slots:
  void Upload_BUFFER_Simpleness(QString com_id, std::string bucket, std::string ObjectName,
                                std::shared_ptr<std::iostream> buffer);
  void Upload_FILE_Simpleness(QString com_id, std::string bucket, std::string ObjectName, QString file, bool enableCDN);
  void Upload_FILE_Multithread(QString com_id, std::string bucket, std::string ObjectName, QString file,
                               bool enableCDN);
  void RequestPostFileAtOSS(QString com_id, QString bucket, QString ObjectName, QString file);
  void Download_FILE_Simpleness(QString com_id, std::string bucket, std::string ObjectName, QString file);
  void Download_FILE_Multithread(QString com_id, std::string bucket, std::string ObjectName, QString file);
  void DoesObjectExist(QString com_id, std::string bucket, std::string key);
  void HeadObject(QString com_id, std::string bucket, std::string key);
  void DeleteObject(QString com_id, std::string bucket, std::string prefix);

 signals:
  void sgProgress(const QString& progress_com_id, const qint64& progress);
  // On success an address, "succeed", a length or the service's data. Empty stands for failure,
  // except from HeadObject, which answers "0".
  void sgEffect(QString com_id, QString effect);
  void finished();

 private:
  void uploadFile(const QString& com_id, const std::string& bucket, const std::string& key, const QString& file,
                  bool enableCDN, bool multipart);
  void download(const QString& com_id, const std::string& bucket, const std::string& key, const QString& file,
                bool multipart);
  void createBucket(const kvr::oss::OssClient& client, const std::string& bucket);

  std::string m_endpoint;
  std::string m_accEndpoint;
  std::string m_keyId;
  std::string m_keySecret;
  QString m_fallbackUrl;
  // In the form post this limits the silence between two signs of progress, not the whole
  // duration.
  int m_timeoutMs;
  qint64 m_maxReplyBytes;
  int m_deleteRounds;
  // Read by ProgressCallback; results use the slot's own com_id and do not depend on it.
  QString m_comId;
  std::unique_ptr<kvr::oss::OssClient> m_client;
  std::unique_ptr<kvr::oss::OssClient> m_accClient;
};
