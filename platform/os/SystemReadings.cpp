/*
 * Turns small kernel and configuration text files, Qt's interface list and the output of iw into
 * single readings. readAll gives empty bytes for a file it cannot open, so the parsers need no
 * error path of their own: no line matches and they return their empty or zero result. The
 * functions share no mutable state and read afresh on each call, so they may be called in whatever
 * order.
 */
#include "SystemReadings.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>

#include "ProcessRunner.h"

namespace kvr::os {
namespace {
QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}
QString readTrimmed(const QString& path) { return QString::fromUtf8(readAll(path)).trimmed(); }
}  // namespace

QString defaultGateway(const QString& routeFile) {
  const QList<QByteArray> lines = readAll(routeFile).split('\n');
  // Iface Destination Gateway Flags ...; numbers in hexadecimal, host byte order (little endian).
  for (int i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> cols = lines.at(i).simplified().split(' ');
    // The blank last line splits into one empty column, so the size check must come before the
    // column reads.
    if (cols.size() < 4 || cols.at(1) != "00000000") continue;
    bool ok1 = false, ok2 = false;
    const quint32 gw = cols.at(2).toUInt(&ok1, 16);
    const quint32 flags = cols.at(3).toUInt(&ok2, 16);
    if (!ok1 || !ok2 || gw == 0 || !(flags & 0x2)) continue;  // RTF_GATEWAY
    // The lowest byte is the first octet: 0102A8C0 gives 192, 168, 2 and 1.
    return QStringLiteral("%1.%2.%3.%4").arg(gw & 0xff).arg((gw >> 8) & 0xff).arg((gw >> 16) & 0xff).arg(gw >> 24);
  }
  return QString();
}

QString firstNameserver(const QString& resolvFile) {
  const QList<QByteArray> lines = readAll(resolvFile).split('\n');
  for (const QByteArray& raw : lines) {
    const QList<QByteArray> cols = raw.simplified().split(' ');
    if (cols.size() < 2 || cols.at(0) != "nameserver") continue;
    QHostAddress a;
    // An IPv6 or malformed entry does not end the search; a later IPv4 line can still answer.
    if (a.setAddress(QString::fromLatin1(cols.at(1))) && a.protocol() == QAbstractSocket::IPv4Protocol)
      return a.toString();
  }
  return QString();
}

QStringList localIPv4Addresses() {
  QStringList out;
  for (const QNetworkInterface& itf : QNetworkInterface::allInterfaces()) {
    const auto flags = itf.flags();
    if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack)) continue;
    for (const QNetworkAddressEntry& e : itf.addressEntries()) {
      // A loopback address can also sit on an ordinary interface, so the address is checked as
      // well as the interface flag.
      if (e.ip().protocol() == QAbstractSocket::IPv4Protocol && !e.ip().isLoopback()) out << e.ip().toString();
    }
  }
  return out;
}

QString wifiSsid(const QString& netRoot) {
  const QStringList names = QDir(netRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    if (!QFileInfo::exists(netRoot + QLatin1Char('/') + name + QStringLiteral("/wireless"))) continue;
    if (readTrimmed(netRoot + QLatin1Char('/') + name + QStringLiteral("/operstate")) != QLatin1String("up")) continue;
    // The SSID is known to the kernel's nl80211 only; "iw" asks it for us when present.
    const QString out = QString::fromUtf8(runProgram(QStringLiteral("iw"), {QStringLiteral("dev"), name, QStringLiteral("link")}, 3000));
    static const QRegularExpression ssid(QStringLiteral("^\\s*SSID:\\s*(.+)$"), QRegularExpression::MultilineOption);
    const auto m = ssid.match(out);
    // If iw is not installed, runProgram returns nothing, so there is no match and the next
    // interface is tried.
    if (m.hasMatch() && !m.captured(1).trimmed().isEmpty()) return m.captured(1).trimmed();
  }
  return QString();
}

QString cpuModelName(const QString& cpuinfo) {
  const QList<QByteArray> lines = readAll(cpuinfo).split('\n');
  for (const QByteArray& line : lines) {
    // Cutting at the first colon keeps a later colon as part of the model name.
    const int colon = line.indexOf(':');
    if (colon < 0 || line.left(colon).trimmed() != "model name") continue;
    return QString::fromUtf8(line.mid(colon + 1).trimmed()) + QLatin1Char('\n');
  }
  return QString();
}

MemoryKiB memoryKiB(const QString& meminfo) {
  MemoryKiB m;
  bool haveTotal = false, haveAvail = false;
  for (const QByteArray& line : readAll(meminfo).split('\n')) {
    const QList<QByteArray> cols = line.simplified().split(' ');
    if (cols.size() < 2) continue;
    if (cols.at(0) == "MemTotal:") m.total = cols.at(1).toULongLong(&haveTotal);
    else if (cols.at(0) == "MemAvailable:") m.available = cols.at(1).toULongLong(&haveAvail);
  }
  m.ok = haveTotal && haveAvail;
  // Both figures or neither: with MemAvailable missing, a total already parsed goes back to 0.
  if (!m.ok) m = MemoryKiB{};
  return m;
}

double cpuTemperature(const QString& thermalRoot, const QString& hwmonRoot) {
  // Millidegrees in every sysfs sensor file.
  auto readMilli = [](const QString& path) -> double {
    bool ok = false;
    const double v = readTrimmed(path).toDouble(&ok);
    // 45500 becomes 45.5; an unreadable or non-numeric file becomes 0, which the loops below skip
    // as no reading.
    return ok ? v / 1000.0 : 0.0;
  };
  const QStringList zones = QDir(thermalRoot).entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::System);
  double any = 0;
  for (const QString& z : zones) {
    const QString dir = thermalRoot + QLatin1Char('/') + z;
    const QString type = readTrimmed(dir + QStringLiteral("/type")).toLower();
    const double t = readMilli(dir + QStringLiteral("/temp"));
    if (t <= 0) continue;
    if (type.contains(QLatin1String("pkg")) || type.contains(QLatin1String("cpu")) || type.contains(QLatin1String("k10temp")))
      return t;
    // Remembers the first other zone with a positive reading while the search for a processor zone
    // goes on; the hwmon sensors are read only if this stays 0.
    if (any == 0) any = t;
  }
  if (any > 0) return any;
  const QStringList mons = QDir(hwmonRoot).entryList({QStringLiteral("hwmon*")}, QDir::Dirs | QDir::System);
  for (const QString& h : mons) {
    const QString dir = hwmonRoot + QLatin1Char('/') + h;
    const QString name = readTrimmed(dir + QStringLiteral("/name"));
    if (name != QLatin1String("coretemp") && name != QLatin1String("k10temp") && name != QLatin1String("zenpower")) continue;
    const double t = readMilli(dir + QStringLiteral("/temp1_input"));
    if (t > 0) return t;
  }
  return 0;
}

quint64 freeGraphicsMemory(const QString& drmRoot) {
  const QStringList cards = QDir(drmRoot).entryList({QStringLiteral("card*")}, QDir::Dirs | QDir::System);
  for (const QString& c : cards) {
    const QString dev = drmRoot + QLatin1Char('/') + c + QStringLiteral("/device/");
    bool ok1 = false, ok2 = false;
    const quint64 total = readTrimmed(dev + QStringLiteral("mem_info_vram_total")).toULongLong(&ok1);
    const quint64 used = readTrimmed(dev + QStringLiteral("mem_info_vram_used")).toULongLong(&ok2);
    // The values are unsigned, so used above total would wrap to a huge number; such a card is
    // passed over. A total of 1000 with 400 used gives 600.
    if (ok1 && ok2 && total > 0 && used <= total) return total - used;
  }
  return 0;
}

bool isIpAddress(const QString& text) {
  // Dotted quads only for IPv4: the resolver would take "1.2.3" or "0x7f.1" too.
  static const QRegularExpression quad(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
  QHostAddress a;
  if (text.isEmpty() || text.startsWith(QLatin1Char('-')) || !a.setAddress(text)) return false;
  // The pattern checks only the shape of an IPv4 text; the range is left to setAddress above,
  // which refuses an octet such as 300 although it fits three digits. IPv6 text skips the pattern.
  return a.protocol() == QAbstractSocket::IPv6Protocol || quad.match(text).hasMatch();
}

}  // namespace kvr::os
