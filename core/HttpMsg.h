#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Blocking GET and form POST against the service's API. Waits in a nested event loop with a
// time limit; every failure yields the empty text and a log line.
class HttpMsg : public QObject {
  Q_OBJECT
 public:
  enum UrlType { UrlType_Main = 0, UrlType_Secondary = 1, UrlType_Test = 2 };

  static HttpMsg* getInstance();
  // Bases and limit given directly (tests); getInstance() reads the deployment settings.
  HttpMsg(bool debug, QString mainBase, QString secondaryBase, QString testBase, int timeoutMs);

  void setUrl(int type);
  QString selectedBase() const { return m_base; }

  // timeoutMs > 0: this request's own limit instead of the configured one.
  QString RequestGet(const QString& path, const QString& base, int timeoutMs = -1);
  QString RequestPostForm(const QString& path, const QByteArray& body, const QString& base);

  const bool debugSwitch;

 private:
  QString request(const QString& path, const QString& base, const QByteArray* body, int timeoutMs = -1);

  QString m_mainBase, m_secondaryBase, m_testBase;
  QString m_base;
  int m_timeoutMs;
};
