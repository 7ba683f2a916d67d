#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The request signature and checksums of the object-storage HTTP protocol.
namespace kvr::oss {

struct SignInput {
  QByteArray verb;
  QByteArray contentMd5;                            // base64, or empty
  QByteArray contentType;                           // or empty
  QByteArray date;                                  // RFC 1123, GMT
  std::map<std::string, std::string> headers;       // all request headers; only x-oss-* are signed
  QString bucket;                                   // empty for service-level requests
  QString key;                                      // empty for bucket-level requests
  std::map<std::string, std::string> subresources;  // e.g. uploads, uploadId, partNumber, delete
};

// The text that is signed: verb, MD5, type, date, the x-oss-* headers, the resource.
QByteArray stringToSign(const SignInput& in);
// base64(HMAC-SHA1(secret, stringToSign)).
QByteArray signature(const QByteArray& secret, const SignInput& in);
// "OSS <id>:<signature>"
QByteArray authorization(const QByteArray& id, const QByteArray& secret, const SignInput& in);
// The date header value for a moment.
QByteArray httpDate(const QDateTime& utc);

// CRC-64/ECMA-182 as the service reports it (reflected, init and final xor all ones).
uint64_t crc64(uint64_t crc, const char* data, size_t size);
inline uint64_t crc64(const QByteArray& data) { return crc64(0, data.constData(), static_cast<size_t>(data.size())); }

QByteArray contentMd5(const QByteArray& body);

}  // namespace kvr::oss
