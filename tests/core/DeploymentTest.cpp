/*
 * Checks that Deployment reads values from a defaults file with an override file laid over it, and
 * that an unusable override leaves the defaults in force.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "Deployment.h"
#include "TestEnv.h"

TEST(Deployment, OverrideFileWinsKeyByKey) {
  const QString home = kvr::test::home();
  kvr::test::writeFile(home + "/defaults.ini", "[Api]\nMainBase=https://a.example/\nTestBase=http://t.example/\n"
                                               "[Time]\nServers=one.example, two.example\n");
  kvr::test::writeFile(home + "/override.ini", "[Api]\nMainBase=http://127.0.0.1:9/\n[Storage]\nKeySecret=s3cr3t\n");
  Deployment d(home + "/defaults.ini", home + "/override.ini");
  EXPECT_EQ(d.value("Api/MainBase"), "http://127.0.0.1:9/");
  EXPECT_EQ(d.value("Api/TestBase"), "http://t.example/");
  EXPECT_EQ(d.value("Storage/KeySecret"), "s3cr3t");
  // The comma-separated text comes back as separate entries without the blank after the comma.
  EXPECT_EQ(d.listValue("Time/Servers"), QStringList({"one.example", "two.example"}));
  EXPECT_EQ(d.value("Missing/Key", "fallback"), "fallback");
  // The value exists but is an address, not a number, so the caller's fallback 7 is returned.
  EXPECT_EQ(d.intValue("Api/MainBase", 7), 7);
}

TEST(Deployment, DamagedOrMissingOverrideKeepsDefaults) {
  const QString home = kvr::test::home();
  kvr::test::writeFile(home + "/defaults.ini", "[Http]\nTimeoutMs=15000\n");
  // A folder at the override's path exists but cannot be read as a file.
  QDir().mkpath(home + "/override-is-a-folder.ini");
  Deployment folder(home + "/defaults.ini", home + "/override-is-a-folder.ini");
  EXPECT_EQ(folder.intValue("Http/TimeoutMs", 0), 15000);
  // The length is given because a zero byte inside the data would otherwise cut it short.
  kvr::test::writeFile(home + "/garbage.ini", QByteArray("\xff\xfe\x00[[[Http\nTimeoutMs\n=\x01", 24));
  Deployment garbage(home + "/defaults.ini", home + "/garbage.ini");
  EXPECT_EQ(garbage.intValue("Http/TimeoutMs", 0), 15000);
  Deployment none(home + "/defaults.ini", home + "/absent.ini");
  EXPECT_EQ(none.intValue("Http/TimeoutMs", 0), 15000);
}
