#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Blocking GET and form POST against the service's API. Waits in a nested event loop with a
// time limit; every failure yields the empty text and a log line. Replies are API answers, held
// in memory: one longer than the size limit is a failure (downloads go through object storage
// into files instead).
class HttpMsg : public QObject {
  Q_OBJECT
 public:
  enum UrlType { UrlType_Main = 0, UrlType_Secondary = 1, UrlType_Test = 2 };

  static HttpMsg* getInstance();
  static constexpr qint64 kDefaultMaxReplyBytes = 1024 * 1024;

  // Bases and limits given directly (tests); getInstance() reads the deployment settings.
  HttpMsg(bool debug, QString mainBase, QString secondaryBase, QString testBase, int timeoutMs,
          qint64 maxReplyBytes = kDefaultMaxReplyBytes);

  void setUrl(int type);
  QString selectedBase() const { return m_base; }

  // timeoutMs > 0, maxReplyBytes > 0: this request's own limits instead of the configured ones.
  // *tooLarge (when given) tells whether the reply was refused for its size.
  QString RequestGet(const QString& path, const QString& base, int timeoutMs = -1, qint64 maxReplyBytes = -1,
                     bool* tooLarge = nullptr);
  QString RequestPostForm(const QString& path, const QByteArray& body, const QString& base);

  const bool debugSwitch;

 private:
  QString request(const QString& path, const QString& base, const QByteArray* body, int timeoutMs = -1,
                  qint64 maxReplyBytes = -1, bool* tooLarge = nullptr);

  QString m_mainBase, m_secondaryBase, m_testBase;
  QString m_base;
  int m_timeoutMs;
  qint64 m_maxReplyBytes;
};
