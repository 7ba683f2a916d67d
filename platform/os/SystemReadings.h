#pragma once

#include <QString>
#include <QStringList>

// What the system report, the network test and the watchdog read from the machine. Each
// reading takes its source path so tests can hand it a file of their own.
namespace kvr::os {

// The default route's gateway from the kernel route table ("/proc/net/route"); empty when
// there is none.
QString defaultGateway(const QString& routeFile = QStringLiteral("/proc/net/route"));

// The first IPv4 "nameserver" of the resolver file; empty when there is none.
QString firstNameserver(const QString& resolvFile = QStringLiteral("/etc/resolv.conf"));

// Every IPv4 address of the network interfaces that are up, loopback left out.
QStringList localIPv4Addresses();

// The network name (SSID) of a connected wireless interface; empty when there is none.
QString wifiSsid(const QString& netRoot = QStringLiteral("/sys/class/net"));

// The processor's model name with the line break that ends it; empty when unreadable.
QString cpuModelName(const QString& cpuinfo = QStringLiteral("/proc/cpuinfo"));

struct MemoryKiB {
  quint64 total = 0;
  quint64 available = 0;
  bool ok = false;
};
MemoryKiB memoryKiB(const QString& meminfo = QStringLiteral("/proc/meminfo"));

// The processor temperature in degrees Celsius from the thermal zones (the package or CPU
// zone first) or, failing those, the hwmon sensors; 0 when there is no sensor.
double cpuTemperature(const QString& thermalRoot = QStringLiteral("/sys/class/thermal"),
                      const QString& hwmonRoot = QStringLiteral("/sys/class/hwmon"));

// Free graphics memory in bytes where the driver tells it (total minus used); 0 when unknown.
quint64 freeGraphicsMemory(const QString& drmRoot = QStringLiteral("/sys/class/drm"));

// True when the text is an IPv4 or IPv6 address (no host names, no options).
bool isIpAddress(const QString& text);

}  // namespace kvr::os
