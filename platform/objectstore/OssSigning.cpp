/*
 * Builds the Authorization value and the checksums and date used with storage requests.
 * stringToSign lays out the request as canonical text, signature runs HMAC-SHA1 over it with the
 * secret, and authorization puts the id in front. The text must match what the service derives
 * from the request it receives, so the date, MD5, type and headers given here must be those
 * actually sent.
 */
#include "OssSigning.h"

#include <array>
#include <cstdio>
#include <set>

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace kvr::oss {
namespace {
// Query parameters that are part of what is signed; others (prefix, marker, ...) are not.
const std::set<std::string>& signedSubresources() {
  static const std::set<std::string> names = {"acl",
                                              "uploads",
                                              "location",
                                              "cors",
                                              "logging",
                                              "website",
                                              "referer",
                                              "lifecycle",
                                              "delete",
                                              "append",
                                              "tagging",
                                              "objectMeta",
                                              "uploadId",
                                              "partNumber",
                                              "security-token",
                                              "position",
                                              "response-content-type",
                                              "response-content-disposition"};
  return names;
}

// Entry i is the CRC step for byte i, lowest bit first. For i = 128, seven shifts leave 1 and the
// eighth yields the polynomial itself, so t[128] equals poly.
std::array<uint64_t, 256> makeTable() {
  std::array<uint64_t, 256> t{};
  const uint64_t poly = 0xC96C5795D7870F42ULL;  // ECMA-182, reflected
  for (uint64_t i = 0; i < 256; ++i) {
    uint64_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
    t[i] = c;
  }
  return t;
}
}  // namespace

QByteArray stringToSign(const SignInput& in) {
  QByteArray s = in.verb + '\n' + in.contentMd5 + '\n' + in.contentType + '\n' + in.date + '\n';
  // The map sorts the headers by name. Names are lower-cased first, so the sending case affects
  // neither the order nor the signature.
  std::map<std::string, std::string> ossHeaders;
  for (const auto& h : in.headers) {
    std::string name = QByteArray::fromStdString(h.first).toLower().trimmed().toStdString();
    if (name.rfind("x-oss-", 0) == 0) ossHeaders[name] = QByteArray::fromStdString(h.second).trimmed().toStdString();
  }
  for (const auto& h : ossHeaders)
    s += QByteArray::fromStdString(h.first) + ':' + QByteArray::fromStdString(h.second) + '\n';
  QByteArray resource = "/";
  // Bucket "media" with key "a.jpg" gives "/media/a.jpg"; an empty key leaves "/media/".
  if (!in.bucket.isEmpty()) resource += in.bucket.toUtf8() + '/' + in.key.toUtf8();
  QByteArray query;
  // Keeps the order of in.subresources. A parameter without a value is added without "=", so
  // uploads becomes "?uploads".
  for (const auto& p : in.subresources) {
    if (!signedSubresources().count(p.first)) continue;
    query += query.isEmpty() ? '?' : '&';
    query += QByteArray::fromStdString(p.first);
    if (!p.second.empty()) query += '=' + QByteArray::fromStdString(p.second);
  }
  return s + resource + query;
}

QByteArray signature(const QByteArray& secret, const SignInput& in) {
  return QMessageAuthenticationCode::hash(stringToSign(in), secret, QCryptographicHash::Sha1).toBase64();
}

QByteArray authorization(const QByteArray& id, const QByteArray& secret, const SignInput& in) {
  return "OSS " + id + ':' + signature(secret, in);
}

// Written out by hand: QLocale's formatting goes through Qt's calendar registry, whose first use
// from several transfer threads at once can crash (Qt 5.15), and the names must be English anyway.
QByteArray httpDate(const QDateTime& utc) {
  // Monday comes first because dayOfWeek() counts from Monday = 1. The time passed in must be
  // valid, or there is no name to pick.
  static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const QDateTime t = utc.toUTC();
  const QDate d = t.date();
  const QTime time = t.time();
  // The text has 29 characters for a four-digit year, plus the terminator.
  char text[32];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[d.dayOfWeek() - 1], d.day(),
                months[d.month() - 1], d.year(), time.hour(), time.minute(), time.second());
  return QByteArray(text);
}

// Start with 0 and pass the result back in to continue: the inversion on entry undoes the one on
// exit, so "ab" followed by "cd" gives the CRC of "abcd". Empty data returns crc unchanged.
uint64_t crc64(uint64_t crc, const char* data, size_t size) {
  static const std::array<uint64_t, 256> table = makeTable();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

QByteArray contentMd5(const QByteArray& body) {
  // Encodes the 16 raw digest bytes, not their hex form, as Content-MD5 requires; the result has
  // 24 characters.
  return QCryptographicHash::hash(body, QCryptographicHash::Md5).toBase64();
}

}  // namespace kvr::oss
