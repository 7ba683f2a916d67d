#pragma once

#include <string>

#include <QString>

// Addresses, credentials and limits of the storage layer. The credentials come only from the
// deployment settings; nothing here is ever logged.
struct StorageSettings {
  std::string regionalEndpoint;
  std::string accelerationEndpoint;
  std::string accessKeyId;
  std::string accessKeySecret;
  QString uploadFallbackUrl;  // the service's "upload/oss/add"
  int connectTimeoutMs = 10000;
  int transferTimeoutMs = 30000;  // longest silence of a running transfer
  int maxRetries = 2;
  int deleteRounds = 100;  // bound of the list-and-delete loop
  qint64 maxReplyBytes = 1024 * 1024;  // of the service's answer to a fallback upload

  static constexpr const char* kRegionalEndpoint = "Storage/RegionalEndpoint";
  static constexpr const char* kAccelerationEndpoint = "Storage/AccelerationEndpoint";
  static constexpr const char* kAccessKeyId = "Storage/AccessKeyId";
  static constexpr const char* kAccessKeySecret = "Storage/AccessKeySecret";
  static constexpr const char* kConnectTimeoutMs = "Storage/ConnectTimeoutMs";
  static constexpr const char* kTransferTimeoutMs = "Storage/TransferTimeoutMs";

  static StorageSettings fromDeployment();
};
