/*
 * Checks the system report both as the JSON text the page reads and as the separate memory
 * figures, and then the memory queries of the page bridge. Tests on the real machine check form
 * and plausibility, because the values differ between hosts. Exact numbers are possible where the
 * report is given its own memory table or the configuration sets the total.
 */
#include "SystemReport.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "DirHelper.h"
#include "KVRConfig.h"
#include "QMLNotify.h"
#include "TestEnv.h"

TEST(SystemReport, JsonHasTheKeysInOrderAndTruthfulValues) {
  SystemReport report;
  const QString text = report.jsonSystemInfo();

  // Keys sorted, four-blank indentation: the order the page has always read.
  QStringList keys;
  // Keys are taken from the raw text because a parsed QJsonObject keeps its own key order and
  // could not show the one in the text.
  QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("\"([a-z_]+)\":")).globalMatch(text);
  while (it.hasNext()) keys << it.next().captured(1);
  // A parent is followed by its own sorted keys: "os" comes first, then "devic_name" to
  // "system_version", and then "system".
  EXPECT_EQ(keys, (QStringList{"device_info", "camera_all", "voice_mic", "voice_player", "network", "wifi", "os",
                               "devic_name", "dos", "kelvorin_version", "system_version", "system",
                               "client_run_logs_address", "csproduct", "dns_address", "local_ip", "monitor",
                               "processor", "run_memory", "storage"}));
  EXPECT_TRUE(text.contains(QStringLiteral("\n    \"device_info\": {\n        \"camera_all\"")));

  const QJsonObject root = QJsonDocument::fromJson(text.toUtf8()).object();
  const QJsonObject system = root.value(QStringLiteral("system")).toObject();
  const QJsonObject os = root.value(QStringLiteral("os")).toObject();
  EXPECT_EQ(os.value(QStringLiteral("kelvorin_version")).toString(), QStringLiteral("5.1.5"));
  EXPECT_TRUE(os.value(QStringLiteral("devic_name")).toString().contains(QLatin1Char('(')));
  // A missing key would also read as an empty string; the key list above is what shows that these
  // are present.
  for (const char* empty : {"csproduct", "dns_address", "storage"})
    EXPECT_EQ(system.value(QLatin1String(empty)).toString(), QString()) << empty;

  EXPECT_TRUE(system.value(QStringLiteral("run_memory")).toString().endsWith(QLatin1Char('G')));
  EXPECT_NE(system.value(QStringLiteral("run_memory")).toString(), QStringLiteral("0.00G"));
  const QString ips = system.value(QStringLiteral("local_ip")).toString();
  EXPECT_FALSE(ips.contains(QStringLiteral("127.0.0.1")));
  // A machine may have no address besides loopback, which gives an empty text; otherwise the list
  // ends in a blank.
  if (!ips.isEmpty()) EXPECT_TRUE(ips.endsWith(QLatin1Char(' ')));
  EXPECT_TRUE(system.value(QStringLiteral("processor")).toString().endsWith(QLatin1Char('\n')));
  // The value has to be a JSON string, since toString() on a number gives an empty string.
  EXPECT_EQ(system.value(QStringLiteral("monitor")).toString(), QStringLiteral("1"));
  // Nobody signed in: user 0.
  EXPECT_TRUE(system.value(QStringLiteral("client_run_logs_address"))
                  .toString()
                  .endsWith(QStringLiteral("kelvorinLogs/") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                            QStringLiteral("/0_5.1.5.zip")));
}

TEST(SystemReport, MemoryFiguresFromTheKernelTable) {
  const QString meminfo = kvr::test::home() + QStringLiteral("/meminfo");
  kvr::test::writeFile(meminfo, "MemTotal: 16777216 kB\nMemAvailable: 4194304 kB\n");
  SystemReport report(meminfo);
  // 16777216 KiB divided by 1024 twice is 16, printed with two decimals.
  EXPECT_EQ(report.systemInfo().value(QStringLiteral("SystemRAM")), QStringLiteral("16.00G"));
  const auto figures = report.ramUsagePercentageLog();
  // These figures are in bytes, hence the factor 1024 on the table's KiB.
  EXPECT_EQ(figures.value(QStringLiteral("SystemPhysicalTotalRAM")), 16777216ull * 1024);
  EXPECT_EQ(figures.value(QStringLiteral("SystemPhysicalAvailRAM")), 4194304ull * 1024);

  // A failed reading keeps what was read before.
  kvr::test::writeFile(meminfo, "garbage\n");
  // Reads the table again; without a usable total in it, the KiB value from the first reading has
  // to stay.
  report.getRam();
  EXPECT_EQ(report.totalRamKiB, 16777216u);
}

TEST(SystemReport, PageBridgeMemoryQueriesAreMeasured) {
  EXPECT_GT(QMLNotify::getInstance()->getTotalMemory(), 0);
  EXPECT_GT(QMLNotify::getInstance()->getAvaliMemory(), 0);
  // Each call may take a fresh reading, so the two are compared by order and not by exact values.
  EXPECT_LE(QMLNotify::getInstance()->getAvaliMemory(), QMLNotify::getInstance()->getTotalMemory());
}

TEST(SystemReport, PageBridgeTotalMemoryHonoursTheConfiguredTotal) {
  // Has to be written before the query runs. The configured number then replaces the measured
  // total and is returned unchanged.
  kvr::test::writeFile(DirHelper::getInstance()->configPath() + QStringLiteral("/config.ini"), "[System]\nRAM=12345\n");
  EXPECT_EQ(QMLNotify::getInstance()->getTotalMemory(), 12345);
}
