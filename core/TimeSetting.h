#pragma once

#include <functional>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

class QTimeZone;

// Measures once per process how far the local clock is from network time (NTP) and gives
// the corrected time in the zone "Asia/Shanghai".
class TimeSetting : public QObject {
  Q_OBJECT
 public:
  struct Options {
    QStringList servers;  // "host" or "host:port", asked in order until one answers soundly
    int connectTimeoutMs = 1000;
    int replyTimeoutMs = 1000;
    std::function<qint64()> nowSecs;         // local clock, seconds since 1970 UTC
    std::function<void()> afterRequestSent;  // tests: runs once the request is written
    QString daytimeServer;                   // "host[:port]" of the daytime source
    QString httpDateUrl;                     // address of the HTTP Date source
  };

  static TimeSetting* getInstance();
  // Runs the query; blocks up to connectTimeoutMs + replyTimeoutMs.
  explicit TimeSetting(Options options);
  ~TimeSetting() override;

  bool WindowsGetNetTimesnap();
  void GetDiffTimesnap();
  QDateTime GetActualTime();
  QString GetInitInfo() const { return m_summary; }
  bool GMT2Timesnap(QString date);
  bool BaiduGetNetTimesnap();
  bool NistGetTimesnap();

  bool isSynchronised() const { return m_synchronised; }
  qint64 offset() const { return m_offset; }
  qint64 netSeconds() const { return m_netSeconds; }

  // Seconds since 1970 UTC from an NTP transmit-time field (64-bit, with the era rollover).
  static qint64 ntpToUnix(quint32 ntpSeconds);
  // A server's answer: at least 48 bytes, mode 4, stratum 1 to 15, a transmit time.
  static bool isSoundReply(const QByteArray& datagram);

 private:
  qint64 now() const;
  bool queryNtp(const QString& server);

  Options m_options;
  bool m_synchronised = false;
  QTimeZone* m_zone = nullptr;
  qint64 m_netSeconds = 0;
  qint64 m_offset = 0;
  QString m_summary;
};
