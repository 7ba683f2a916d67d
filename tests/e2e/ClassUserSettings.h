#pragma once

#include <QSettings>
#include <QString>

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
