/*
 * Feeds the kvr::os readers small files laid out like those of Linux under /proc and /sys, so the
 * results do not depend on the machine. Each reader takes the path of its source, and file()
 * writes the sample below the test's home and returns that path. A missing or unusable source has
 * to give an empty string, zero or a cleared ok flag. The last test covers the check on addresses
 * meant for a command line.
 */
#include "SystemReadings.h"

#include <gtest/gtest.h>

#include <QDir>

#include "TestEnv.h"

using kvr::test::home;
using kvr::test::writeFile;

namespace {
// The route cases reuse one name, so each case replaces the table before it.
QString file(const QString& name, const QByteArray& text) {
  const QString path = home() + QStringLiteral("/readings/") + name;
  writeFile(path, text);
  return path;
}
}  // namespace

TEST(SystemReadings, GatewayFromTheDefaultRoute) {
  // Addresses in the table are hex in little-endian byte order: 0101A8C0 read from its last byte
  // is C0.A8.01.01, or 192.168.1.1. A default route has destination 00000000, and flag bit 2 marks
  // a gateway, so 0003 qualifies and 0001 does not.
  struct Case {
    const char* name;
    QByteArray table;
    QString gateway;
  } cases[] = {
      {"default route",
       "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
       "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       QStringLiteral("192.168.1.1")},
      {"no default route", "Iface\tDestination\tGateway\tFlags\neth0\t0000A8C0\t00000000\t0001\n", QString()},
      {"default without gateway flag", "Iface\tDestination\tGateway\tFlags\nwg0\t00000000\t00000000\t0001\n", QString()},
      {"empty", "", QString()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kvr::os::defaultGateway(file(QStringLiteral("route"), c.table)), c.gateway) << c.name;
  EXPECT_EQ(kvr::os::defaultGateway(home() + QStringLiteral("/missing")), QString());
}

TEST(SystemReadings, FirstIpv4Nameserver) {
  EXPECT_EQ(kvr::os::firstNameserver(file(QStringLiteral("r1"), "# generated\nsearch lan\nnameserver 192.168.1.1\nnameserver 8.8.8.8\n")),
            QStringLiteral("192.168.1.1"));
  // The IPv6 entry is passed over in favour of the next IPv4 one.
  EXPECT_EQ(kvr::os::firstNameserver(file(QStringLiteral("r2"), "nameserver fe80::1\nnameserver 10.0.0.53\n")),
            QStringLiteral("10.0.0.53"));
  // Text that is no address gives an empty result and is not handed on.
  EXPECT_EQ(kvr::os::firstNameserver(file(QStringLiteral("r3"), "nameserver ;rm -rf /\n")), QString());
}

TEST(SystemReadings, ProcessorMemoryAndSensors) {
  // The line break after the model name is kept; the system report's processor value ends in one
  // too.
  EXPECT_EQ(kvr::os::cpuModelName(file(QStringLiteral("cpuinfo"),
                                       "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n")),
            QStringLiteral("Intel(R) Xeon(R) CPU @ 2.20GHz\n"));

  // Available memory comes from MemAvailable, not from the much smaller MemFree.
  const auto mem = kvr::os::memoryKiB(file(QStringLiteral("meminfo"), "MemTotal:       16384000 kB\nMemFree:  100 kB\nMemAvailable:    8192000 kB\n"));
  EXPECT_TRUE(mem.ok);
  EXPECT_EQ(mem.total, 16384000u);
  EXPECT_EQ(mem.available, 8192000u);
  // Without the needed entries ok is false, so a caller can tell a failed reading from real
  // figures.
  EXPECT_FALSE(kvr::os::memoryKiB(file(QStringLiteral("meminfo2"), "MemFree: 1 kB\n")).ok);

  // Zone 0 comes first but is of type acpitz; the x86_pkg_temp zone has to win. Values are in
  // thousandths of a degree, so 72500 becomes 72.5.
  const QString thermal = home() + QStringLiteral("/thermal");
  writeFile(thermal + QStringLiteral("/thermal_zone0/type"), "acpitz\n");
  writeFile(thermal + QStringLiteral("/thermal_zone0/temp"), "40000\n");
  writeFile(thermal + QStringLiteral("/thermal_zone1/type"), "x86_pkg_temp\n");
  writeFile(thermal + QStringLiteral("/thermal_zone1/temp"), "72500\n");
  EXPECT_DOUBLE_EQ(kvr::os::cpuTemperature(thermal, home() + QStringLiteral("/nohwmon")), 72.5);

  const QString hwmon = home() + QStringLiteral("/hwmon");
  writeFile(hwmon + QStringLiteral("/hwmon3/name"), "coretemp\n");
  writeFile(hwmon + QStringLiteral("/hwmon3/temp1_input"), "55000\n");
  // With no thermal directory the coretemp sensor under hwmon supplies the value; with neither,
  // the result is 0.
  EXPECT_DOUBLE_EQ(kvr::os::cpuTemperature(home() + QStringLiteral("/nothermal"), hwmon), 55.0);
  EXPECT_EQ(kvr::os::cpuTemperature(home() + QStringLiteral("/nothermal"), home() + QStringLiteral("/nohwmon")), 0.0);

  const QString drm = home() + QStringLiteral("/drm");
  writeFile(drm + QStringLiteral("/card0/device/mem_info_vram_total"), "8589934592\n");
  writeFile(drm + QStringLiteral("/card0/device/mem_info_vram_used"), "1073741824\n");
  // Total minus used: 8589934592 - 1073741824 = 7516192768 bytes.
  EXPECT_EQ(kvr::os::freeGraphicsMemory(drm), 7516192768ull);
  EXPECT_EQ(kvr::os::freeGraphicsMemory(home() + QStringLiteral("/nodrm")), 0u);
}

TEST(SystemReadings, OnlyAddressesReachACommandLine) {
  for (const char* ok : {"192.168.1.1", "8.8.8.8", "::1", "fe80::1"}) EXPECT_TRUE(kvr::os::isIpAddress(QLatin1String(ok))) << ok;
  // "-f" would be taken as an option, and "1.2.3" is refused although some address parsers accept
  // such short forms.
  for (const char* bad : {"", "-f", "example.com", "1.2.3.4; reboot", "$(id)", "1.2.3"})
    EXPECT_FALSE(kvr::os::isIpAddress(QLatin1String(bad))) << bad;
}
