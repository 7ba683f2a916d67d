#pragma once

#include <QMap>
#include <QObject>
#include <QString>

// Facts about the computer for the page's "system_info://" and the diagnostics log.
class SystemReport : public QObject {
  Q_OBJECT
 public:
  static SystemReport* getInstance();
  // meminfo: the kernel's memory table (a test hands its own file).
  explicit SystemReport(const QString& meminfo = QStringLiteral("/proc/meminfo"));

  QString jsonSystemInfo();
  QMap<QString, QString> systemInfo();
  // Total and available memory in bytes under "SystemPhysicalTotalRAM" and
  // "SystemPhysicalAvailRAM"; the available amount also goes to "systemStatus".
  QMap<QString, quint64> ramUsagePercentageLog();
  QString getwifi();
  void getRam();

  quint64 totalRamKiB = 0;
  quint64 usedRamKiB = 0;

 private:
  QString m_meminfo;
};
