/*
 * Collects facts about the computer and hands them out as a map, as indented JSON and as memory
 * figures in bytes. systemInfo gathers the facts; jsonSystemInfo builds on that map, adds the
 * configured devices and a log address, and logs the text it returns. Memory is read in getRam,
 * which leaves its result in totalRamKiB and usedRamKiB for the other methods to format.
 */
#include "SystemReport.h"

#include <QDate>
#include <QGuiApplication>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScreen>
#include <QSysInfo>

#include "Deployment.h"
#include "KVRConfig.h"
#include "SystemReadings.h"
#include "TSpdlog.h"
#include "Version.h"

SystemReport* SystemReport::getInstance() {
  static SystemReport instance;
  return &instance;
}

// Reads the memory once here, so the public figures are filled before the first report is asked
// for.
SystemReport::SystemReport(const QString& meminfo) : m_meminfo(meminfo) { getRam(); }

void SystemReport::getRam() {
  const kvr::os::MemoryKiB m = kvr::os::memoryKiB(m_meminfo);
  // A failed reading keeps the previous figures.
  if (!m.ok) return;
  totalRamKiB = m.total;
  // The values are unsigned: without qMin, an available amount above the total would wrap to a
  // huge used figure. Here it gives 0 used.
  usedRamKiB = m.total - qMin(m.available, m.total);
}

// "Y" means that a network name could be read, so a computer that is not joined to a wireless
// network reports "N".
QString SystemReport::getwifi() { return kvr::os::wifiSsid().isEmpty() ? QStringLiteral("N") : QStringLiteral("Y"); }

QMap<QString, QString> SystemReport::systemInfo() {
  QMap<QString, QString> facts;
  // Splits "Name 1 (abc)" into "Name 1 " and "abc". The text in parentheses becomes systemVersion,
  // and the host name takes its place in systemName, so host "pc" gives "Name 1 (pc)".
  static const QRegularExpression product(QStringLiteral("(.*)(\\()(.*)(\\))"));
  const auto m = product.match(QSysInfo::prettyProductName());
  facts.insert(QStringLiteral("systemName"), m.captured(1) + QLatin1Char('(') + QHostInfo::localHostName() + QLatin1Char(')'));
  facts.insert(QStringLiteral("systemVersion"), m.captured(3));
  QString ips;
  // A blank follows each address, the last one too, so a non-empty list ends with a blank.
  for (const QString& ip : kvr::os::localIPv4Addresses()) ips += ip + QLatin1Char(' ');
  facts.insert(QStringLiteral("local_ip"), ips);
  facts.insert(QStringLiteral("Monitor"), QString::number(QGuiApplication::screens().size()));
  getRam();
  // KiB divided twice by 1024 gives GiB: 16777216 KiB is shown as "16.00G".
  facts.insert(QStringLiteral("SystemRAM"), QString::number(totalRamKiB / 1024.0 / 1024.0, 'f', 2) + QLatin1Char('G'));
  facts.insert(QStringLiteral("CPU"), kvr::os::cpuModelName());
  facts.insert(QStringLiteral("WIFI"), getwifi());
  return facts;
}

QString SystemReport::jsonSystemInfo() {
  const QMap<QString, QString> facts = systemInfo();
  KVRConfig* config = KVRConfig::getInstance();

  QJsonObject device;
  device.insert(QStringLiteral("camera_all"), config->getCameraName());
  device.insert(QStringLiteral("voice_mic"), config->getMicName());
  device.insert(QStringLiteral("voice_player"), config->getSpeakerName());

  QJsonObject network;
  network.insert(QStringLiteral("wifi"), facts.value(QStringLiteral("WIFI")));

  QJsonObject os;
  os.insert(QStringLiteral("devic_name"), facts.value(QStringLiteral("systemName")));
  os.insert(QStringLiteral("dos"), QStringLiteral("linux"));
  os.insert(QStringLiteral("kelvorin_version"), QLatin1String(kvr::kVersion));
  os.insert(QStringLiteral("system_version"), facts.value(QStringLiteral("systemVersion")));

  QString uid = config->getUserID();
  // The user ID is part of the archive's file name below; "0" stands in when there is none.
  if (uid.isEmpty()) uid = QStringLiteral("0");
  QString bucket = Deployment::instance().value(QStringLiteral("Storage/LogBucketUrl"));
  // Adds the slash only where it is missing. Bucket "b" and user "7" give "b/kelvorinLogs/", a
  // folder named after the current day, then "7_", the version and ".zip".
  if (!bucket.isEmpty() && !bucket.endsWith(QLatin1Char('/'))) bucket += QLatin1Char('/');
  QJsonObject system;
  system.insert(QStringLiteral("client_run_logs_address"),
                bucket + QStringLiteral("kelvorinLogs/") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                    QLatin1Char('/') + uid + QLatin1Char('_') + QLatin1String(kvr::kVersion) + QStringLiteral(".zip"));
  // This key, "dns_address" and "storage" are written with empty values, so they are still present
  // in the JSON.
  system.insert(QStringLiteral("csproduct"), QString());
  system.insert(QStringLiteral("dns_address"), QString());
  system.insert(QStringLiteral("local_ip"), facts.value(QStringLiteral("local_ip")));
  system.insert(QStringLiteral("monitor"), facts.value(QStringLiteral("Monitor")));
  system.insert(QStringLiteral("processor"), facts.value(QStringLiteral("CPU")));
  system.insert(QStringLiteral("run_memory"), facts.value(QStringLiteral("SystemRAM")));
  system.insert(QStringLiteral("storage"), QString());

  QJsonObject root;
  root.insert(QStringLiteral("device_info"), device);
  root.insert(QStringLiteral("network"), network);
  root.insert(QStringLiteral("os"), os);
  root.insert(QStringLiteral("system"), system);
  // Qt writes keys sorted, indented by four blanks.
  const QString text = QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Indented));
  TSpdlog::getInstance()->otherInfo(text);
  return text;
}

// If the fresh reading fails, getRam keeps the earlier figures and these are logged and returned
// again.
QMap<QString, quint64> SystemReport::ramUsagePercentageLog() {
  getRam();
  const quint64 available = totalRamKiB - usedRamKiB;
  TSpdlog::getInstance("systemStatus")
      ->otherInfo(QStringLiteral(" 系统可用内存大小:") + QString::number(available / 1048576.0, 'f', 2) + QLatin1Char('G'));
  QMap<QString, quint64> out;
  // Bytes, as the configured total of the settings is.
  out.insert(QStringLiteral("SystemPhysicalTotalRAM"), totalRamKiB * 1024);
  // The log shows GiB and the map holds bytes: 8388608 KiB available is logged as "8.00G" and
  // returned as 8589934592.
  out.insert(QStringLiteral("SystemPhysicalAvailRAM"), available * 1024);
  return out;
}
