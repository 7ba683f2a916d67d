#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

// A client of the object-storage service's HTTP protocol, shaped like the calls the storage
// layer makes. Every call blocks the calling thread (it runs its own event loop there) and
// always ends: connect and inactivity time-outs, retries for idempotent requests only.
namespace kvr::oss {

// Process-wide set-up; counted, so several workers may call them independently.
void InitializeSdk();
void ShutdownSdk();

struct ClientConfiguration {
  int connectTimeoutMs = 10000;  // until the first byte of the answer
  int requestTimeoutMs = 30000;  // longest silence while transferring
  int maxRetries = 2;            // idempotent requests only
};

using TransferProgressHandler = void (*)(size_t increment, int64_t transferred, int64_t total, void* userData);
struct TransferProgress {
  TransferProgressHandler Handler = nullptr;
  void* UserData = nullptr;
};

class ServiceRequest {
 public:
  void setTransferProgress(const TransferProgress& progress) { m_progress = progress; }
  const TransferProgress& transferProgress() const { return m_progress; }

 private:
  TransferProgress m_progress;
};

enum StorageClass { Standard = 0, IA = 1, Archive = 2 };

class CreateBucketRequest : public ServiceRequest {
 public:
  CreateBucketRequest(std::string bucket, StorageClass storageClass = Standard)
      : bucket(std::move(bucket)), storageClass(storageClass) {}
  std::string bucket;
  StorageClass storageClass;
};

class PutObjectRequest : public ServiceRequest {
 public:
  PutObjectRequest(std::string bucket, std::string key, std::shared_ptr<std::iostream> content)
      : bucket(std::move(bucket)), key(std::move(key)), content(std::move(content)) {}
  std::string bucket, key;
  std::shared_ptr<std::iostream> content;
};

// Default part size of the short forms; a file up to one part goes up as one PUT.
inline constexpr uint64_t kDefaultPartSize = 8ULL * 1024 * 1024;

// A file sent to or fetched from one object, whole or in parts.
class FileTransferRequest : public ServiceRequest {
 public:
  FileTransferRequest(std::string bucket, std::string key, std::string filePath)
      : bucket(std::move(bucket)), key(std::move(key)), filePath(std::move(filePath)) {}
  FileTransferRequest(std::string bucket, std::string key, std::string filePath, std::string checkpointDir,
                      uint64_t partSize, uint32_t threadNum)
      : bucket(std::move(bucket)),
        key(std::move(key)),
        filePath(std::move(filePath)),
        checkpointDir(std::move(checkpointDir)),
        partSize(partSize),
        threadNum(threadNum) {}
  std::string bucket, key, filePath, checkpointDir;
  uint64_t partSize = kDefaultPartSize;
  uint32_t threadNum = 1;
};

class UploadObjectRequest : public FileTransferRequest {
 public:
  using FileTransferRequest::FileTransferRequest;
};

class DownloadObjectRequest : public FileTransferRequest {
 public:
  using FileTransferRequest::FileTransferRequest;
};

class ListObjectsRequest : public ServiceRequest {
 public:
  ListObjectsRequest(std::string bucket, std::string prefix = std::string())
      : bucket(std::move(bucket)), prefix(std::move(prefix)) {}
  std::string bucket, prefix, marker;
  int maxKeys = 100;
};

class DeleteObjectsRequest : public ServiceRequest {
 public:
  explicit DeleteObjectsRequest(std::string bucket) : bucket(std::move(bucket)) {}
  void addKey(const std::string& key) { keys.push_back(key); }
  std::string bucket;
  std::vector<std::string> keys;
};

struct OssError {
  int status = 0;    // HTTP status, 0 when none arrived
  std::string code;  // the service's error code or a local one ("Timeout", "Network", "Crc64Mismatch"...)
  std::string message;
};

template <typename R>
class Outcome {
 public:
  Outcome() = default;
  explicit Outcome(R result) : m_ok(true), m_result(std::move(result)) {}
  explicit Outcome(OssError error) : m_ok(false), m_error(std::move(error)) {}
  bool isSuccess() const { return m_ok; }
  const R& result() const { return m_result; }
  const OssError& error() const { return m_error; }

 private:
  bool m_ok = false;
  R m_result{};
  OssError m_error;
};

struct VoidResult {};

class ObjectMetaData {
 public:
  int64_t ContentLength() const { return contentLength; }
  int64_t contentLength = 0;
  uint64_t crc64 = 0;
  bool hasCrc64 = false;
  std::string eTag;
};

struct PutObjectResult {
  std::string eTag;
  uint64_t crc64 = 0;
};

class ObjectSummary {
 public:
  const std::string& Key() const { return key; }
  int64_t Size() const { return size; }
  std::string key;
  int64_t size = 0;
};

class ListObjectsResult {
 public:
  const std::vector<ObjectSummary>& ObjectSummarys() const { return summaries; }
  bool IsTruncated() const { return truncated; }
  const std::string& NextMarker() const { return nextMarker; }
  std::vector<ObjectSummary> summaries;
  bool truncated = false;
  std::string nextMarker;
};

struct DeleteObjectsResult {
  std::vector<std::string> deletedKeys;
};

class OssClient {
 public:
  OssClient(const std::string& endpoint, const std::string& accessKeyId, const std::string& accessKeySecret,
            const ClientConfiguration& configuration);
  ~OssClient();
  OssClient(const OssClient&) = delete;
  OssClient& operator=(const OssClient&) = delete;

  Outcome<VoidResult> CreateBucket(const CreateBucketRequest& request) const;
  Outcome<PutObjectResult> PutObject(const PutObjectRequest& request) const;
  // One PUT up to one part, otherwise a multipart upload that is aborted on any failure.
  Outcome<PutObjectResult> ResumableUploadObject(const UploadObjectRequest& request) const;
  // Ranged parts into "<path>.download"; renamed to the path only when length and CRC-64 match.
  Outcome<ObjectMetaData> ResumableDownloadObject(const DownloadObjectRequest& request) const;
  bool DoesObjectExist(const std::string& bucket, const std::string& key) const;
  Outcome<ObjectMetaData> HeadObject(const std::string& bucket, const std::string& key) const;
  Outcome<ListObjectsResult> ListObjects(const std::string& bucket, const std::string& prefix) const;
  Outcome<ListObjectsResult> ListObjects(const ListObjectsRequest& request) const;
  Outcome<DeleteObjectsResult> DeleteObjects(const DeleteObjectsRequest& request) const;

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace kvr::oss
