/*
 * Gathers a network reply's body as its signals fire, and gives up once the announced or received
 * size passes the limit.
 */
#include "ReplyBody.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
constexpr qint64 kReadBufferBytes = 64 * 1024;
}

kvr::ReplyBody::ReplyBody(QNetworkReply* reply, qint64 limit, std::function<void()> refused)
    : m_reply(reply), m_limit(limit), m_refused(std::move(refused)) {
  m_reply->setReadBufferSize(kReadBufferBytes);
  m_metaData = QObject::connect(m_reply, &QNetworkReply::metaDataChanged, [this] { take(); });
  m_readyRead = QObject::connect(m_reply, &QNetworkReply::readyRead, [this] { take(); });
}

kvr::ReplyBody::~ReplyBody() {
  QObject::disconnect(m_metaData);
  QObject::disconnect(m_readyRead);
}

void kvr::ReplyBody::take() {
  if (m_tooLarge) return;
  const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
  // Asks for one byte past the limit so that an overrun shows: with a limit of 100 and 100 held,
  // it reads 1 more.
  m_bytes += m_reply->read(m_limit + 1 - m_bytes.size());
  if (announced <= m_limit && m_bytes.size() <= m_limit) return;
  // Set before abort(), whose signals can re-enter take().
  m_tooLarge = true;
  m_bytes.clear();
  m_reply->abort();
  if (m_refused) m_refused();
}
