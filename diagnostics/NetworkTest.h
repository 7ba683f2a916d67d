#pragma once

#include <functional>

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Where the network test gets what it measures. The defaults read the machine; tests hand
// their own.
struct NetworkTestSeams {
  int intervalMs = 30000;
  int httpTimeoutMs = 5000;
  QString pingUrl;  // empty: the deployment's ping address
  std::function<QString()> gateway;     // default: the kernel's default route
  std::function<QString()> dnsServer;   // default: the first resolver address
  // Runs "ping" with its argument list and returns its standard output.
  std::function<QByteArray(const QStringList& args)> ping;
  // Net-area entries of "systemStatus": (isError, text).
  std::function<void(bool isError, const QString& text)> log;
};

// Runs on the worker thread: every cycle an HTTP ping, a gateway ping and a DNS ping.
class NetworkTest : public QObject {
  Q_OBJECT
 public:
  explicit NetworkTest(NetworkTestSeams seams);

  // The round trip in "time=… ms" of a ping reply; negative when there is none.
  static double parsePingTime(const QByteArray& output);

 signals:
  void callback_getDNS(QStringList dns);
  void callback_gethttping(int ms);

 public slots:
  void startPing();
  void stopPing();

 private slots:
  void onPing();
  void onHttpPing();
  void onGatewayPing();
  void onDNSPing();

 private:
  void onHttpFinished(QNetworkReply* reply);
  void getGateway();
  void getDNS();
  double pingAddress(const QString& address);

  NetworkTestSeams m_seams;
  QNetworkAccessManager* pingManager = nullptr;
  QElapsedTimer pingTime;
  QTimer* pingTimer = nullptr;
  QPointer<QNetworkReply> m_inFlight;
  bool m_cycleRunning = false;
  bool m_ending = false;
  QString gateway;
  int gatewayFailCount = 0;
  QString dnsServer;
};

class NetworkTestController : public QObject {
  Q_OBJECT
 public:
  static NetworkTestController* getInstance();
  explicit NetworkTestController(NetworkTestSeams seams);
  ~NetworkTestController() override;

  void startPing();
  void stopPing();
  int getHttpingms() const { return httpingms; }
  QStringList getDNS() const { return dnsList; }

 signals:
  void startPingSignal();
  void stopPingSignal();

 public slots:
  void callback_getDNS(QStringList dns);
  void callback_gethttping(int ms);

 private:
  void stopThread();
  QThread workerThread;
  NetworkTest* m_worker = nullptr;
  QStringList dnsList;
  int httpingms = 0;
};
