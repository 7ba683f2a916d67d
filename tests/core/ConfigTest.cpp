/*
 * Checks how KVRConfig fills, resets and serves its settings, with one INI file under the test
 * home as the meeting point. A case typically seeds that file through QSettings or an earlier
 * KVRConfig, then builds the KVRConfig to be checked and compares its getters, or the text in the
 * file, with the expected values. Braced blocks end the earlier objects first, so their changes
 * are written before the next object opens the file.
 */
#include <thread>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "KVRConfig.h"
#include "TestEnv.h"

namespace {
QString configFile() { return kvr::test::home() + QStringLiteral("/cfg/config.ini"); }

// The fallback text tells a key that was never written from one stored as empty: Init/H5Guid must
// read as "", while Init/QMLRender must read as "<absent>".
QString stored(const QString& key) {
  QSettings s(configFile(), QSettings::IniFormat);
  return s.value(key, QStringLiteral("<absent>")).toString();
}
}  // namespace

TEST(KVRConfig, FirstRunWritesDefaultsAndLeavesOthersAbsent) {
  {
    KVRConfig config(configFile());
    config.sync();
  }
  // Rows with "<absent>" are as much a rule as the others: a first run must not write these keys,
  // although their getters still answer.
  const struct {
    const char* key;
    const char* value;
  } rows[] = {
      {"Init/IsInit", "true"},           {"Init/Version", "5.1.5"},          {"Init/H5Guid", ""},
      {"Browser/MainUrlMode", "1"},      {"Browser/Port", "40960"},          {"Browser/ClearData", "true"},
      {"Browser/MainDebugUrlSwitch", "false"}, {"DeviceTest/CameraIndex", "-1"}, {"DeviceTest/MicVolumeScale", "1.0"},
      {"UserSetting/ProtectedEyeValue", "0.3"}, {"UserSetting/UserID", "0"}, {"UserSetting/UserType", "null"},
      {"UserSetting/UserName", "null"},  {"Init/QMLRender", "<absent>"},     {"VideoRotate/User1Angle", "<absent>"},
      {"Browser/Reset", "<absent>"},     {"System/MacModel", "<absent>"},
  };
  for (const auto& row : rows) EXPECT_EQ(stored(row.key), QString::fromUtf8(row.value)) << row.key;
  // Only the scheme and the path are pinned, so the deployment's host can change without touching
  // this test.
  EXPECT_TRUE(stored("Browser/MainUrl").startsWith("https://") && stored("Browser/MainUrl").endsWith("/qt4/"));
  EXPECT_TRUE(stored("Browser/MainDebugUrl").startsWith("http://") &&
              stored("Browser/MainDebugUrl").endsWith("/whiteboard-qt/"));

  // Opened on the file just written, where Init/QMLRender and VideoRotate/User1Angle are absent,
  // so "GL" and 0 come from the getters' own defaults.
  KVRConfig config(configFile());
  EXPECT_EQ(config.getQMLRender(), "GL");
  EXPECT_EQ(config.getUser1Angle(), 0);
  EXPECT_TRUE(config.getQMLRenderAuto());
  EXPECT_TRUE(config.getHardwareAcceleration());
  EXPECT_EQ(config.getCurrentToken(), "null");
}

// Each key is seeded with the marker "7" under an older version, and the opening of the file must
// then replace the marker in one group and leave it in the other.
TEST(KVRConfig, VersionChangeResetsOnlyTheMarkedKeys) {
  // A key added to the version reset belongs in this list, and one that must survive an upgrade,
  // such as the user's id, belongs in the next.
  const QStringList reset = {"Init/WebGPURasterization", "Init/WebIgnoreBlacklist", "Browser/MainUrl",
                             "Browser/MainDebugUrl", "Browser/MainDebugUrlSwitch", "Browser/CDNUrl",
                             "Browser/MainGlobalAccUrl", "Browser/Port", "Browser/DebugMode", "Browser/ClearData",
                             "DeviceTest/CameraIndex", "DeviceTest/MicIndex", "DeviceTest/SpeakerIndex",
                             "DeviceTest/CameraTagId", "DeviceTest/MicTagId", "DeviceTest/SpeakerTagId",
                             "DeviceTest/CameraName", "DeviceTest/MicName", "DeviceTest/SpeakerName"};
  const QStringList kept = {"UserSetting/UserID", "Browser/MainUrlMode", "Init/H5Guid", "Browser/MainGlobalAccSwitch",
                            "DeviceTest/MicVolumeScale", "UserSetting/CameraStatus", "System/MacModel"};
  {
    QSettings s(configFile(), QSettings::IniFormat);
    // The file has to look like one from an earlier, finished first run, so that the differing
    // version is what sets off the reset.
    s.setValue("Init/IsInit", "true");
    s.setValue("Init/Version", "5.0.9");
    for (const QString& k : reset + kept) s.setValue(k, "7");
  }
  KVRConfig config(configFile());
  config.sync();
  EXPECT_EQ(stored("Init/Version"), "5.1.5");
  for (const QString& k : kept) EXPECT_EQ(stored(k), "7") << k.toStdString();
  // This proves only that the marker is gone; the getters below pin three of the new values, for
  // example the port going from 7 back to 40960.
  for (const QString& k : reset) EXPECT_NE(stored(k), "7") << k.toStdString();
  EXPECT_EQ(config.getCameraIndex(), -1);
  EXPECT_TRUE(config.getClearBrowserFlag());
  EXPECT_EQ(config.getWebDebugPort(), 40960);
  EXPECT_EQ(config.getVersion(), "5.1.5");
}

TEST(KVRConfig, MainUrlFollowsSwitchesAndVariants) {
  const struct {
    const char* debug;
    const char* acc;
    const char* mode;
    const char* expected;
  } rows[] = {
      {"false", "false", "1", "https://www.example.org/qt4/?a=https"},
      {"false", "false", "2", "https://cdn.example.net/qt4/?a=https"},
      {"false", "false", "3", "http://www.example.org/qt4/?a=http"},
      {"false", "false", "4", "http://cdn.example.net/qt4/?a=http"},
      {"false", "false", "9", "https://www.example.org/qt4/?a=https"},
      {"false", "false", "x", "https://www.example.org/qt4/?a=https"},
      {"false", "true", "4", "https://acc.example.org/qt4/"},
      {"true", "true", "4", "https://debug.example.org/whiteboard-qt/"},
  };
  for (const auto& row : rows) {
    {
      // This first object writes the defaults and the current version, so the next one finds a
      // finished file and does not reset the addresses set below.
      KVRConfig init(configFile());
      init.sync();
      QSettings s(configFile(), QSettings::IniFormat);
      s.setValue("Browser/MainUrl", "https://www.example.org/qt4/?a=https");
      s.setValue("Browser/CDNUrl", "https://cdn.example.net");
      s.setValue("Browser/MainGlobalAccUrl", "https://acc.example.org/qt4/");
      s.setValue("Browser/MainDebugUrl", "https://debug.example.org/whiteboard-qt/");
      s.setValue("Browser/MainDebugUrlSwitch", row.debug);
      s.setValue("Browser/MainGlobalAccSwitch", row.acc);
      s.setValue("Browser/MainUrlMode", row.mode);
    }
    KVRConfig config(configFile());
    EXPECT_EQ(config.getMainUrl(), QString::fromUtf8(row.expected)) << row.debug << row.acc << row.mode;
  }
}

TEST(KVRConfig, SmallRules) {
  KVRConfig config(configFile());
  // Address variant cycling.
  const int cycle[][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {7, 1}, {0, 1}, {-2, -1}};
  // Below 4 the mode goes up by one, and from 4 on it returns to 1, so 7 gives 1. There is no
  // lower bound: -2 becomes -1.
  for (const auto& c : cycle) {
    config.setMainUrlMode(c[0]);
    config.addMainUrlMode();
    EXPECT_EQ(config.getMainUrlMode(), c[1]) << c[0];
  }
  // Render modes.
  const char* render[][2] = {{"GL", "GL"}, {"GLES", "GLES"}, {"SOFT", "SOFT"}, {"gl", "GL"}, {"soft", "GL"}, {"", "GL"}};
  // The match is exact in case, which "soft" shows: it falls back to "GL" and does not select
  // "SOFT".
  for (const auto& r : render) {
    config.setQMLRender(r[0]);
    EXPECT_EQ(config.getQMLRender(), r[1]) << r[0];
  }
  // Rotation and mirror.
  for (int i = 0; i < 4; ++i) config.AddUser1Angle();
  // Four quarter turns, 4 x 90 = 360, wrap round to 0.
  EXPECT_EQ(config.getUser1Angle(), 0);
  config.sync();
  {
    QSettings s(configFile(), QSettings::IniFormat);
    s.setValue("VideoRotate/User2Angle", "45");
  }
  KVRConfig again(configFile());
  again.AddUser2Angle();
  // The step is added to whatever angle is stored, 45 + 90 = 135, without rounding to a quarter
  // turn first.
  EXPECT_EQ(again.getUser2Angle(), 135);
  again.setUser2Flip();
  EXPECT_TRUE(again.getUser2Flip());
  again.setUser2Flip();
  EXPECT_FALSE(again.getUser2Flip());
  // Necessary devices.
  again.setMicId("mic");
  // An empty id means that no device is chosen. When both are empty the two texts are joined,
  // microphone first.
  again.setSpeakerId("");
  EXPECT_EQ(again.existNecessaryDevice(), "NoSpeaker");
  again.setMicId("");
  EXPECT_EQ(again.existNecessaryDevice(), "NoMicNoSpeaker");
  // Pages.
  EXPECT_EQ(again.getDebugGingUrl(), "http://127.0.0.1:40960");
  EXPECT_TRUE(again.get404Url().startsWith("file://") && again.get404Url().endsWith("/res/html/404.html"));
}

TEST(KVRConfig, DamagedFileReadsAsDefaultsAndStaysWritable) {
  // The explicit length matters because the data begins with a zero byte: built from a plain C
  // string, the array would be empty and the file not damaged at all.
  kvr::test::writeFile(configFile(), QByteArray("\x00\x01garbage[[[\n=\n\xff\xfe", 18));
  {
    KVRConfig config(configFile());
    EXPECT_EQ(config.getUserID(), "0");
    config.setUserID("42");
    config.sync();
  }
  // A second object shows that the new id was saved to the damaged file and not just held in
  // memory.
  KVRConfig config(configFile());
  EXPECT_EQ(config.getUserID(), "42");

  // Values of the wrong kind read as their defaults.
  QSettings(configFile(), QSettings::IniFormat).setValue("DeviceTest/CameraIndex", "abc");
  QSettings(configFile(), QSettings::IniFormat).setValue("UserSetting/ProtectedEyeValue", "high");
  KVRConfig wrong(configFile());
  // A failed QString::toInt yields 0, so -1 shows that the default is put in for text that is no
  // number.
  EXPECT_EQ(wrong.getCameraIndex(), -1);
  EXPECT_DOUBLE_EQ(wrong.getProtectedEyeValue(), 0.3);
}

TEST(KVRConfig, BoolTextRule) {
  const struct {
    const char* text;
    bool value;
  } rows[] = {{"false", false}, {"0", false}, {"", false}, {"true", true}, {"1", true}, {"yes", true}};
  // Of these texts only "false", "0" and the empty one read as false; "yes" is true without being
  // a listed word for it.
  for (const auto& r : rows) EXPECT_EQ(KVRConfig::textToBool(r.text), r.value) << r.text;
}

// The reader must get either the default "0" or a complete "user..." text, whatever the moment of
// the write.
TEST(KVRConfig, WorkerReadsWhileMainWrites) {
  KVRConfig config(configFile());
  std::atomic<bool> stop{false};
  // The worker only counts bad reads, and the check is made on the main thread after the join.
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      const QString id = config.getUserID();
      if (id != "0" && !id.startsWith("user")) ++bad;
    }
  });
  for (int i = 0; i < 2000; ++i) config.setUserID(QStringLiteral("user%1").arg(i));
  // Has to come before the join, since the worker loops until it sees this flag.
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(config.getUserID(), "user1999");
}

TEST(KVRConfig, SettingsFileIsForItsOwnerOnly) {
  QDir().mkpath(QFileInfo(configFile()).absolutePath());
  {
    KVRConfig config(configFile());
    config.sync();
  }
  // No bit of this mask may be set: mode 0600 passes, 0640 fails on the group's read bit.
  const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
  EXPECT_EQ(QFileInfo(configFile()).permissions() & others, 0);
  {
    KVRConfig again(configFile());  // later saves keep it so
    again.setH5Guid("g");
    again.sync();
  }
  EXPECT_EQ(QFileInfo(configFile()).permissions() & others, 0);
  // Confirms that the second save reached the file, so the permission check above it was made on a
  // rewritten file.
  EXPECT_EQ(stored("Init/H5Guid"), "g");
}
