#include "NetworkTest.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include "Deployment.h"
#include "ProcessRunner.h"
#include "SystemReadings.h"
#include "TSpdlog.h"

namespace {
constexpr int kHttpFailedMs = 10000;
constexpr int kGatewayRediscoverAfter = 5;
// A ping waits at most 2 s for its reply, so a cycle (and the exit) is never held long.
constexpr int kPingReplyWaitS = 2;
constexpr int kPingLimitMs = 5000;

NetworkTestSeams withDefaults(NetworkTestSeams s) {
  if (s.pingUrl.isEmpty()) s.pingUrl = Deployment::instance().value(Deployment::kPingUrl);
  // A deployment may name the addresses to ping instead of the discovered ones.
  const QString gateway = Deployment::instance().value(QStringLiteral("Network/Gateway"));
  const QString dns = Deployment::instance().value(QStringLiteral("Network/DnsServer"));
  if (!s.gateway) s.gateway = [gateway] { return gateway.isEmpty() ? kvr::os::defaultGateway() : gateway; };
  if (!s.dnsServer) s.dnsServer = [dns] { return dns.isEmpty() ? kvr::os::firstNameserver() : dns; };
  if (!s.ping) s.ping = [](const QStringList& args) { return kvr::os::runProgram(QStringLiteral("ping"), args, kPingLimitMs); };
  if (!s.log) {
    s.log = [](bool isError, const QString& text) {
      TSpdlog* log = TSpdlog::getInstance("systemStatus");
      isError ? log->netError(text) : log->netInfo(text);
    };
  }
  return s;
}
}  // namespace

NetworkTest::NetworkTest(NetworkTestSeams seams) : m_seams(withDefaults(std::move(seams))) {
  pingManager = new QNetworkAccessManager(this);
  connect(pingManager, &QNetworkAccessManager::finished, this, &NetworkTest::onHttpFinished);
  pingTimer = new QTimer(this);
  connect(pingTimer, &QTimer::timeout, this, &NetworkTest::onPing);
}

double NetworkTest::parsePingTime(const QByteArray& output) {
  // The reply line: "64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=3.45 ms".
  static const QRegularExpression re(QStringLiteral("time=([0-9]+(?:\\.[0-9]+)?)\\s*ms"));
  const auto m = re.match(QString::fromLocal8Bit(output));
  if (!m.hasMatch()) return -1;
  return m.captured(1).toDouble();
}

void NetworkTest::startPing() { pingTimer->start(m_seams.intervalMs); }
void NetworkTest::stopPing() { pingTimer->stop(); }

void NetworkTest::onPing() {
  // A cycle still waiting for its HTTP reply runs timer events inside that wait: one cycle at
  // a time.
  if (m_cycleRunning) return;
  m_cycleRunning = true;
  onHttpPing();
  // Not when the thread is ending: its exit is not held by more pings.
  if (!m_ending) {
    onGatewayPing();
    onDNSPing();
  }
  m_cycleRunning = false;
}

void NetworkTest::onHttpPing() {
  if (m_inFlight) return;
  QNetworkRequest request{QUrl(m_seams.pingUrl)};
  request.setTransferTimeout(m_seams.httpTimeoutMs);
  // The reply is read before the other pings block this thread, so its time is its own.
  QEventLoop loop;
  pingTime.start();
  m_inFlight = pingManager->get(request);
  connect(m_inFlight.data(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  if (m_inFlight && !m_inFlight->isFinished()) {
    // The thread is ending: the request is dropped without a result.
    m_ending = true;
    QNetworkReply* reply = m_inFlight.data();
    m_inFlight.clear();
    reply->abort();
    reply->deleteLater();
  }
}

void NetworkTest::onHttpFinished(QNetworkReply* reply) {
  reply->deleteLater();
  // A reply dropped at the end of the thread reports nothing.
  if (reply != m_inFlight) return;
  m_inFlight.clear();
  QString text = m_seams.pingUrl + QLatin1Char(' ');
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) {
    const int ms = static_cast<int>(pingTime.elapsed());
    emit callback_gethttping(ms);
    text += QStringLiteral("httping:") + QString::number(ms) + QStringLiteral("ms");
    m_seams.log(false, text);
  }
  if (reply->error() != QNetworkReply::NoError) {
    emit callback_gethttping(kHttpFailedMs);
    text += QStringLiteral("httpingFailed:") + reply->errorString();
    m_seams.log(true, text);
  }
}

double NetworkTest::pingAddress(const QString& address) {
  // Only an address reaches the command line: never a host name or an option.
  if (!kvr::os::isIpAddress(address)) return -1;
  return parsePingTime(m_seams.ping(
      {QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QString::number(kPingReplyWaitS), address}));
}

void NetworkTest::getGateway() {
  gateway = m_seams.gateway();
  if (gateway.isEmpty()) m_seams.log(true, QStringLiteral("无可用网关"));
}

void NetworkTest::onGatewayPing() {
  if (gateway.isEmpty()) getGateway();
  QString text = gateway + QStringLiteral(" gatewayPing:");
  const double ms = pingAddress(gateway);
  if (ms >= 0) {
    m_seams.log(false, text + QString::number(ms, 'g', 6) + QStringLiteral("ms"));
    return;
  }
  if (++gatewayFailCount >= kGatewayRediscoverAfter) {
    gatewayFailCount = 0;
    gateway.clear();
  }
  m_seams.log(true, text + QStringLiteral(" Falied"));
}

void NetworkTest::getDNS() {
  dnsServer = m_seams.dnsServer();
  emit callback_getDNS(QStringList{dnsServer});
}

void NetworkTest::onDNSPing() {
  if (dnsServer.isEmpty()) getDNS();
  if (dnsServer.isEmpty()) return;
  QString text = dnsServer + QStringLiteral(" DNSPing:");
  const double ms = pingAddress(dnsServer);
  if (ms >= 0) m_seams.log(false, text + QString::number(ms, 'g', 6) + QStringLiteral("ms"));
  else m_seams.log(true, text + QStringLiteral(" Failed"));
}

NetworkTestController* NetworkTestController::getInstance() {
  static NetworkTestController instance{[] {
    NetworkTestSeams seams;
    seams.intervalMs = Deployment::instance().intValue("Network/TestIntervalMs", seams.intervalMs);
    return seams;
  }()};
  static const bool stopsAtQuit = [] {
    // The instance outlives the application object: end the worker while Qt still runs.
    if (QCoreApplication::instance())
      QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &instance,
                       [] { instance.stopThread(); });
    return true;
  }();
  Q_UNUSED(stopsAtQuit);
  return &instance;
}

NetworkTestController::NetworkTestController(NetworkTestSeams seams) {
  qRegisterMetaType<std::string>("std::string");
  m_worker = new NetworkTest(std::move(seams));
  m_worker->moveToThread(&workerThread);
  connect(&workerThread, &QThread::finished, m_worker, &QObject::deleteLater);
  connect(this, &NetworkTestController::startPingSignal, m_worker, &NetworkTest::startPing);
  connect(this, &NetworkTestController::stopPingSignal, m_worker, &NetworkTest::stopPing);
  connect(m_worker, &NetworkTest::callback_getDNS, this, &NetworkTestController::callback_getDNS);
  connect(m_worker, &NetworkTest::callback_gethttping, this, &NetworkTestController::callback_gethttping);
  workerThread.start(QThread::InheritPriority);
}

NetworkTestController::~NetworkTestController() { stopThread(); }

void NetworkTestController::stopThread() {
  if (!workerThread.isRunning()) return;
  workerThread.quit();
  // A ping in progress ends within its own limit; never hold the exit longer than that.
  if (!workerThread.wait(kPingLimitMs + 1000)) {
    TSpdlog::getInstance()->netError(QStringLiteral("网络测试：工作线程未能结束"));
    workerThread.terminate();
    workerThread.wait(1000);
  }
}

void NetworkTestController::startPing() { emit startPingSignal(); }
void NetworkTestController::stopPing() { emit stopPingSignal(); }
void NetworkTestController::callback_getDNS(QStringList dns) { dnsList = dns; }
void NetworkTestController::callback_gethttping(int ms) { httpingms = ms; }
