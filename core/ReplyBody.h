#pragma once

#include <functional>

#include <QByteArray>
#include <QMetaObject>

class QNetworkReply;

namespace kvr {

// The body of a service's reply, taken as it arrives through a small read buffer, up to a size
// limit. A body beyond the limit, announced or not, aborts the reply at once, so no more than
// the limit and one buffer are ever held; `refused` then runs (to end the caller's wait).
class ReplyBody {
 public:
  ReplyBody(QNetworkReply* reply, qint64 limit, std::function<void()> refused);
  ~ReplyBody();
  ReplyBody(const ReplyBody&) = delete;
  ReplyBody& operator=(const ReplyBody&) = delete;

  // Takes what has arrived; called again by the owner once the reply has finished.
  void take();
  bool tooLarge() const { return m_tooLarge; }
  const QByteArray& bytes() const { return m_bytes; }

 private:
  QNetworkReply* m_reply;
  qint64 m_limit;
  std::function<void()> m_refused;
  QByteArray m_bytes;
  bool m_tooLarge = false;
  QMetaObject::Connection m_readyRead, m_metaData;
};

}  // namespace kvr
