#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "LocalHttpServer.h"
#include "TestEnv.h"

// A returning user whose class page is `mainUrl`; the devices were chosen in an earlier device
// test and this machine has none of them (the room still works); the camera is off.
inline void writeClassUserSettings(const QString& dataRoot, const QString& mainUrl) {
  QSettings s(dataRoot + "/config/config.ini", QSettings::IniFormat);
  s.setValue("Init/IsInit", "true");
  s.setValue("Init/Version", "5.1.5");
  s.setValue("Browser/MainUrl", mainUrl);
  s.setValue("DeviceTest/MicIndex", "0");
  s.setValue("DeviceTest/SpeakerIndex", "0");
  s.setValue("DeviceTest/MicTagId", "mic-e2e");
  s.setValue("DeviceTest/SpeakerTagId", "speaker-e2e");
  s.setValue("UserSetting/CameraStatus", "OFF");
}

// Every address of the deployment at the local server `base`, plus the kit's own lines.
inline void writeLocalDeployment(const QString& dataRoot, const QString& base, const QByteArray& extra = {}) {
  kvr::test::writeFile(dataRoot + "/deployment.ini",
                       QStringLiteral("[Api]\nMainBase=%1\nSecondaryBase=%1\nTestBase=%1\n[Upload]\nHost=%1\n"
                                      "[Network]\nPingUrl=%1ping\nGateway=127.0.0.1\nDnsServer=127.0.0.1\n")
                               .arg(base)
                               .toUtf8() +
                           extra);
}

// What the test page reported, in order: the texts of its "/event?<text>" requests.
inline QStringList pageEvents(const kvr::test::LocalHttpServer& page) {
  QStringList out;
  for (const auto& r : page.requests())
    if (r.path == "/event") out << QUrl::fromPercentEncoding(r.query);
  return out;
}
