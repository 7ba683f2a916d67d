/*
 * Asks outside sources for the time and keeps the difference between it and the local clock. The
 * constructor runs the whole sequence and blocks its thread meanwhile: the sources are tried in
 * turn, the first good answer is left in m_netSeconds with m_synchronised set, and the difference
 * to the local clock becomes m_offset. From then on no network is needed: the corrected time is
 * the local clock plus that offset. When no source answers, the offset stays 0 and the local time
 * is given unchanged.
 */
#include "TimeSetting.h"

#include <QDebug>
#include <QEventLoop>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimeZone>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include "Deployment.h"

namespace {
// The span is 25567 days (70 years with 17 leap days) of 86400 s each.
constexpr qint64 kNtpToUnix = 2208988800LL;  // 1900-01-01 to 1970-01-01

bool splitHostPort(const QString& text, int defaultPort, QString* host, quint16* port) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return false;
  const int colon = t.lastIndexOf(QLatin1Char(':'));
  *host = t;
  *port = static_cast<quint16>(defaultPort);
  if (colon > 0 && t.count(QLatin1Char(':')) == 1) {
    bool ok = false;
    const int p = t.mid(colon + 1).toInt(&ok);
    if (ok && p > 0 && p < 65536) {
      *host = t.left(colon);
      *port = static_cast<quint16>(p);
    }
  }
  return true;
}
}  // namespace

TimeSetting* TimeSetting::getInstance() {
  // A function-local static is initialised once even when threads race, so the first caller waits
  // through the network queries and any others wait with it. nowSecs is left unset, which makes
  // now() read the system clock.
  static TimeSetting* instance = [] {
    Options o;
    o.servers = Deployment::instance().listValue(QLatin1String(Deployment::kTimeServers));
    o.daytimeServer = Deployment::instance().value(QStringLiteral("Time/DaytimeServer"));
    o.httpDateUrl = Deployment::instance().value(QStringLiteral("Time/HttpDateUrl"));
    return new TimeSetting(o);  // kept until the process ends
  }();
  return instance;
}

TimeSetting::TimeSetting(Options options) : m_options(std::move(options)) {
  // The zone must exist before the summary is built, because GetActualTime() dereferences it once
  // a source has answered. GetDiffTimesnap() likewise has to come first, or the summary would show
  // the uncorrected time.
  m_zone = new QTimeZone(QByteArrayLiteral("Asia/Shanghai"));
  if (WindowsGetNetTimesnap()) {
    GetDiffTimesnap();
    const QString local = QDateTime::fromSecsSinceEpoch(now()).toString(Qt::TextDate);
    m_summary =
        QStringLiteral("windows: localtime is %1 , net time is %2").arg(local, GetActualTime().toString(Qt::TextDate));
  } else {
    m_summary = QStringLiteral("get net time failed!!");
  }
}

TimeSetting::~TimeSetting() { delete m_zone; }

qint64 TimeSetting::now() const { return m_options.nowSecs ? m_options.nowSecs() : QDateTime::currentSecsSinceEpoch(); }

qint64 TimeSetting::ntpToUnix(quint32 ntpSeconds) {
  // Era 1 starts in February 2036: a transmit time with the top bit clear lies there.
  qint64 seconds = static_cast<qint64>(ntpSeconds);
  // A value of 0 becomes 4294967296 - 2208988800 = 2085978496, in February 2036. Values with the
  // top bit set stay in era 0, so the results run from 1968 to 2104.
  if ((ntpSeconds & 0x80000000u) == 0) seconds += 0x100000000LL;
  return seconds - kNtpToUnix;
}

bool TimeSetting::isSoundReply(const QByteArray& d) {
  // The size is checked first because the reads below reach up to byte 47. The mode is the low
  // three bits of the first byte: 0x1C & 0x07 = 4, a server's answer.
  if (d.size() < 48) return false;
  const auto* bytes = reinterpret_cast<const uchar*>(d.constData());
  const int mode = bytes[0] & 0x07;
  const int stratum = bytes[1];
  return mode == 4 && stratum >= 1 && stratum <= 15 && qFromBigEndian<quint64>(bytes + 40) != 0;
}

bool TimeSetting::WindowsGetNetTimesnap() {
  // An empty, short or unsynchronised answer would date the log archives decades away: such
  // a source is passed over for the next one.
  for (const QString& server : m_options.servers)
    if (queryNtp(server)) return true;
  // The fallbacks run only when no NTP server gave a sound reply, and an empty setting leaves its
  // source out.
  if (!m_options.httpDateUrl.isEmpty() && BaiduGetNetTimesnap()) return true;
  if (!m_options.daytimeServer.isEmpty() && NistGetTimesnap()) return true;
  return false;
}

bool TimeSetting::queryNtp(const QString& server) {
  QString host;
  quint16 port = 0;
  if (!splitHostPort(server, 123, &host, &port)) return false;
  QUdpSocket socket;
  socket.connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
  // UDP has no handshake, so this wait covers the name lookup and the local set-up; a silent
  // server shows only at the wait for the reply.
  if (!socket.waitForConnected(m_options.connectTimeoutMs)) return false;

  QByteArray request(48, '\0');
  request[0] = 0x1B;
  request[2] = 4;
  request[3] = static_cast<char>(0xFA);
  request[5] = 1;  // root delay 1.0 s
  request[9] = 1;  // root dispersion 1.0 s
  // The narrowing keeps the low 32 bits, which is how the NTP seconds field itself wraps. It goes
  // big-endian into bytes 40 to 43, and the fraction after it stays zero.
  const quint32 transmit = static_cast<quint32>(now() + kNtpToUnix);
  qToBigEndian(transmit, reinterpret_cast<uchar*>(request.data()) + 40);
  if (socket.write(request) != request.size()) return false;
  if (m_options.afterRequestSent) m_options.afterRequestSent();
  if (!socket.waitForReadyRead(m_options.replyTimeoutMs)) return false;

  // The last sound datagram decides.
  QByteArray last;
  while (socket.hasPendingDatagrams()) {
    QByteArray d(static_cast<int>(qMax<qint64>(socket.pendingDatagramSize(), 0)), '\0');
    const qint64 got = socket.readDatagram(d.data(), d.size());
    if (got < 0) continue;  // e.g. the port was closed
    // Cut to the bytes really received, so that isSoundReply() judges the true length and not the
    // zero padding.
    d.truncate(static_cast<int>(got));
    if (isSoundReply(d)) last = d;
  }
  if (last.isEmpty()) return false;
  m_netSeconds = ntpToUnix(qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(last.constData()) + 40));
  m_synchronised = true;
  return true;
}

void TimeSetting::GetDiffTimesnap() {
  if (m_synchronised) {
    // Positive when the local clock is behind: net 1700000100 against local 1700000000 gives 100.
    // m_netSeconds is a snapshot, so this must run right after the query; each second of delay
    // would make the offset one smaller.
    m_offset = m_netSeconds - now();
    qDebug() << QStringLiteral("Synchronize network time successfully!!,diff_timesnap(utc-local) is %1").arg(m_offset);
  } else {
    qDebug() << "Warning:Synchronize network time fail,Time may not be accurate!!";
  }
}

QDateTime TimeSetting::GetActualTime() {
  // Without a network time the result is in the system's local zone, not in m_zone.
  if (!m_synchronised) return QDateTime::fromSecsSinceEpoch(now());
  return QDateTime::fromSecsSinceEpoch(now() + m_offset, *m_zone);
}

bool TimeSetting::GMT2Timesnap(QString date) {
  // "Wed, 01 Jan 2020 00:00:00 GMT" gives six pieces; the weekday is ignored and the rest becomes
  // "2020-01-01 00:00:00", which is 1577836800. Months are looked up in a fixed English table, so
  // the system locale has no influence.
  const QStringList pieces = date.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (pieces.size() != 6) return false;
  static const QStringList months = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};
  const int year = pieces[3].toInt();
  const int month = months.indexOf(pieces[2].toLower()) + 1;
  if (month == 0) return false;
  const int day = pieces[1].toInt();
  // Only GMT is ever sent; any other zone is read as UTC as well.
  const QString text = QStringLiteral("%1-%2-%3 %4")
                           .arg(year, 4, 10, QLatin1Char('0'))
                           .arg(month, 2, 10, QLatin1Char('0'))
                           .arg(day, 2, 10, QLatin1Char('0'))
                           .arg(pieces[4]);
  QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
  if (!t.isValid()) return false;
  // fromString() yields local time; changing the spec keeps the digits and only declares them UTC,
  // with no conversion.
  t.setTimeSpec(Qt::UTC);
  m_netSeconds = t.toSecsSinceEpoch();
  return true;
}

bool TimeSetting::BaiduGetNetTimesnap() {
  if (m_options.httpDateUrl.isEmpty()) return false;
  QNetworkAccessManager nam;
  QNetworkRequest request{QUrl(m_options.httpDateUrl)};
  request.setRawHeader("User-Agent", "curl/7.55.1");
  request.setRawHeader("Accept-Encoding", "*");
  QEventLoop loop;
  // The loop is the context object and is destroyed before nam, so a reply that ends while nam is
  // torn down can't call this lambda with a dangling reference.
  QObject::connect(&nam, &QNetworkAccessManager::finished, &loop, [this, &loop](QNetworkReply* reply) {
    for (const auto& h : reply->rawHeaderPairs())
      if (h.first.toLower() == "date") m_synchronised = GMT2Timesnap(QString::fromLatin1(h.second));
    reply->deleteLater();
    loop.quit();
  });
  nam.head(request);
  QNetworkReply* get = nam.get(request);
  QTimer timer;
  timer.setSingleShot(true);
  bool timedOut = false;
  QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    loop.quit();
  });
  QObject::connect(get, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  timer.start(1000);
  // The nested loop turns the asynchronous requests into a blocking call of about a second at
  // most. Other events of this thread are delivered meanwhile, so callers must expect re-entry.
  loop.exec();
  if (timedOut) {
    // abort() itself emits finished(), so the reply's connections are cut first.
    get->disconnect();
    get->abort();
    get->deleteLater();
    qDebug() << "Timeout";
  }
  return m_synchronised;
}

bool TimeSetting::NistGetTimesnap() {
  QString host;
  quint16 port = 0;
  if (!splitHostPort(m_options.daytimeServer, 13, &host, &port)) return false;
  QTcpSocket socket;
  socket.connectToHost(host, port);
  if (socket.waitForConnected(1000) && socket.waitForReadyRead(1000)) {
    const QStringList fields = QString::fromLatin1(socket.readAll()).trimmed().split(QLatin1Char(' '));
    // A line starting "60000 23-02-25 12:34:56" gives "2023-02-25 12:34:56". value() returns an
    // empty string for a missing field, so a short line ends as an invalid date and sets nothing.
    QDateTime t = QDateTime::fromString(QStringLiteral("20") + fields.value(1) + QLatin1Char(' ') + fields.value(2),
                                        QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    t.setTimeSpec(Qt::UTC);
    if (t.isValid()) {
      m_netSeconds = t.toSecsSinceEpoch();
      m_synchronised = true;
    }
  }
  socket.close();
  return m_synchronised;
}
